// Runs the real engine for a browser test: the built program and its ui
// folder are copied into a fresh folder (the program keeps its data beside
// itself), started headless on a port of its own, and found on the port it
// reports. Engines of several test files run side by side this way.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { freePort, waitFor } from './local.js';

export { waitFor };

const here = dirname(fileURLToPath(import.meta.url));
const BUILD = resolve(process.env.TENDARO_BUILD || join(here, '..', '..', 'build'));
export const CHROMIUM = process.env.TENDARO_CHROMIUM || '/usr/bin/chromium';
// The server tries the port it is given and the fifteen above it.
const PORT_RANGE = 16;

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export const DESKTOP = { width: 1366, height: 900 };
export const PHONE = { width: 390, height: 844 };

// Starts the engine in a fresh folder. Returns {url, port, folder, stop}.
// `options.env` adds to the engine's environment (for example
// ORVANE_API_BASE and ORVANE_PROVIDER_BASE pointing at a stand-in service).
export async function startEngine(options = {}) {
  // `program`: another program of the build run in its place (copied as
  // "tendaro"), such as the one that trusts the tests' release key.
  const binary = join(BUILD, options.program || 'tendaro');
  if (!existsSync(binary)) throw new Error(`The built program is missing: ${binary} (build first, or set TENDARO_BUILD)`);
  const folder = mkdtempSync(join(tmpdir(), 'tendaro-e2e-'));
  cpSync(binary, join(folder, 'tendaro'));
  cpSync(join(BUILD, 'ui'), join(folder, 'ui'), { recursive: true });
  // The interface files of this tree over the built copy, so a change to the
  // interface is tested without building the program again.
  cpSync(join(here, '..', '..', 'ui'), join(folder, 'ui'), { recursive: true });
  // A file only this run serves: another program may take the chosen port
  // first (the engine then moves up), and the one that answers must be ours.
  const token = randomBytes(12).toString('hex');
  writeFileSync(join(folder, 'ui', 'run-marker.json'), JSON.stringify({ token }));

  // The suite shell's background calls to its maker's service stay on this
  // machine: nothing listens on the discard port, so they fail at once.
  const env = { ...process.env, ORVANE_API_BASE: process.env.ORVANE_API_BASE || 'http://127.0.0.1:9', ...(options.env || {}) };
  const firstPort = await freePort();
  const child = spawn(join(folder, 'tendaro'), ['--headless', '--port', String(firstPort)], { cwd: folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(folder, { recursive: true, force: true });
  };

  try {
    const reported = await waitFor(async () => {
      const m = output.match(/\[OrvaneCode\] Local engine listening at (http:\/\/[^\s]+)/);
      if (child.exitCode !== null) throw new Error(`The engine stopped at start-up:\n${output}`);
      return m ? m[1] : null;
    }, 15000);
    let port = Number(new URL(reported).port);
    if (!(await isOurs(port, token))) {
      port = 0;
      for (let p = firstPort; p < firstPort + PORT_RANGE && !port; p++) if (await isOurs(p, token)) port = p;
      if (!port) throw new Error(`No port answers with this run's marker (reported ${reported})`);
    }
    return { url: `http://127.0.0.1:${port}`, port, folder, stop, output: () => output };
  } catch (e) {
    await stop();
    throw e;
  }
}

async function isOurs(port, token) {
  try {
    const r = await fetch(`http://127.0.0.1:${port}/ui/run-marker.json`, { signal: AbortSignal.timeout(2000) });
    if (!r.ok) return false;
    return (await r.json()).token === token;
  } catch {
    return false;
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

// Opens the interface in a new page; script errors on the page are collected
// into `pageErrors` so a test can assert there were none.
export async function openInterface(browser, engine, pageOptions, pageErrors) {
  const page = await browser.newPage(pageOptions);
  page.setDefaultTimeout(10000);
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${engine.url}/`);
  return page;
}

// Posts to the engine directly (setting up data the way M-Pesa would).
export async function post(engine, path, body) {
  const r = await fetch(`${engine.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return r.json();
}

// Pairs a device that reaches the engine at `base` (another address of this
// machine, as a phone on the network would): it asks, the owner approves at
// the shop computer, it collects its token. Returns the token.
export async function pairDevice(engine, base, name) {
  const asked = await (await fetch(`${base}/api/orvane/pairing/request`, { method: 'POST' })).json();
  const approved = await post(engine, '/api/orvane/pairing/approve', { requestId: asked.requestId, name });
  if (!approved.ok) throw new Error(`The device was not paired: ${approved.error}`);
  const poll = await fetch(`${base}/api/orvane/pairing/poll`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ requestId: asked.requestId, pollKey: asked.pollKey }),
  });
  return (await poll.json()).deviceToken;
}

export async function getJson(engine, path) {
  const r = await fetch(`${engine.url}${path}`);
  return r.json();
}

// Screenshots go here when TENDARO_SHOTS names a folder.
export async function shot(page, name) {
  const dir = process.env.TENDARO_SHOTS;
  if (!dir) return;
  // A page with an open dialog is taken as the screen shows it.
  const dialogOpen = (await page.locator('dialog[open]').count()) > 0;
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: !dialogOpen });
}

// The serious and critical axe-core findings on the page, one text each.
const requireHere = createRequire(import.meta.url);
let axeSource = null;
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    axeSource ??= readFileSync(requireHere.resolve('axe-core/axe.min.js'), 'utf8');
    await page.evaluate(axeSource);
  }
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary || ''}`.trim()).join(' | ')}`);
}
