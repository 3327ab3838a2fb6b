// A phone on the shop's network is paired at the shop computer. The phone is
// a second Chromium started inside a network namespace of the test's own,
// joined to this machine by a veth pair, so the program sees it at another
// address as it would a phone on the Wi-Fi. Before pairing it sees only the
// pairing screen with its code; the owner approves that code on the shop
// computer; the phone then records a cash sale; once revoked, it is asked to
// pair again. Needs root and the ip command (skipped otherwise).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, DESKTOP, PHONE, axeViolations, getJson, launchBrowser, openInterface, shot, startEngine } from './harness.js';

function ip(...args) {
  return execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
}

// Why the namespace cannot be made here, or '' when it can.
function missing() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'needs root to make a network namespace';
  try {
    ip('-V');
  } catch {
    return 'needs the ip command (iproute2)';
  }
  return '';
}

// A namespace with one end of a veth pair; this machine keeps the other.
function makeNetwork() {
  const tag = randomBytes(3).toString('hex');
  const net = { ns: `tdpair-${tag}`, host: `tdh${tag}`, phone: `tdp${tag}`, folder: mkdtempSync(join(tmpdir(), 'tendaro-pairing-')) };
  const octet = 1 + (parseInt(tag.slice(0, 2), 16) % 250);
  net.hostAddress = `10.231.${octet}.1`;
  net.phoneAddress = `10.231.${octet}.2`;
  net.remove = () => {
    for (const args of [['netns', 'del', net.ns], ['link', 'del', net.host]]) {
      try {
        ip(...args);
      } catch {
        // Already gone (the pair goes with the namespace).
      }
    }
    rmSync(net.folder, { recursive: true, force: true });
  };
  try {
    ip('netns', 'add', net.ns);
    ip('link', 'add', net.host, 'type', 'veth', 'peer', 'name', net.phone);
    ip('link', 'set', net.phone, 'netns', net.ns);
    ip('addr', 'add', `${net.hostAddress}/30`, 'dev', net.host);
    ip('link', 'set', net.host, 'up');
    ip('netns', 'exec', net.ns, 'ip', 'addr', 'add', `${net.phoneAddress}/30`, 'dev', net.phone);
    ip('netns', 'exec', net.ns, 'ip', 'link', 'set', net.phone, 'up');
    ip('netns', 'exec', net.ns, 'ip', 'link', 'set', 'lo', 'up');
    // Chromium started inside the namespace.
    net.chromium = join(net.folder, 'chromium-in-namespace');
    writeFileSync(net.chromium, `#!/bin/sh\nexec ip netns exec '${net.ns}' '${CHROMIUM}' "$@"\n`);
    chmodSync(net.chromium, 0o755);
  } catch (e) {
    net.remove();
    throw e;
  }
  return net;
}

const why = missing();
let engine;
let net;
let ownerBrowser;
let phoneBrowser;
let owner;
let phone;
const pageErrors = [];

before(async () => {
  if (why) return;
  net = makeNetwork();
  engine = await startEngine();
  ownerBrowser = await launchBrowser();
  phoneBrowser = await chromium.launch({ executablePath: net.chromium, args: CHROMIUM_ARGS });
});

after(async () => {
  if (phoneBrowser) await phoneBrowser.close();
  if (ownerBrowser) await ownerBrowser.close();
  if (engine) await engine.stop();
  if (net) net.remove();
});

async function sales() {
  return (await getJson(engine, '/api/state')).sales;
}

describe('pairing a phone', { skip: why || false }, () => {
  test('a phone the shop does not know sees only the pairing screen with its code', async () => {
    phone = await phoneBrowser.newPage({ viewport: PHONE, isMobile: true, hasTouch: true });
    phone.setDefaultTimeout(10000);
    phone.on('pageerror', (e) => pageErrors.push(`phone: ${e.message}`));
    await phone.goto(`http://${net.hostAddress}:${engine.port}/`);
    const screen = phone.locator('#pairing');
    await screen.waitFor();
    await phone.locator('#pairing-code', { hasText: /^\d{6}$/ }).waitFor();
    assert.match(await phone.locator('#pairing-status').innerText(), /Waiting for the owner to approve this device on the shop computer/);
    assert.equal(await phone.locator('#nav').isVisible(), false);
    assert.equal(await phone.locator('#view-counter').isVisible(), false);
    // The phone really is a stranger to the engine.
    const state = await phone.evaluate(async () => (await fetch('/api/state')).status);
    assert.equal(state, 403);
    assert.deepEqual(await axeViolations(phone), []);
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width + 1, `the pairing screen is ${width}px wide`);
    await shot(phone, 'phone-pairing');
  });

  test('the owner sees the request at the shop computer and approves its code', async () => {
    const code = await phone.locator('#pairing-code').innerText();
    owner = await openInterface(ownerBrowser, engine, { viewport: DESKTOP }, pageErrors);
    // Noticed without opening the screen: a toast and the count beside it.
    await owner.locator('.toast', { hasText: `code ${code}` }).waitFor();
    await owner.locator('#nav-count-paired-devices', { hasText: '1' }).waitFor();
    await owner.click('#nav-paired-devices');
    const item = owner.locator(`#view-paired-devices .pairing-item[data-code="${code}"]`);
    await item.waitFor();
    assert.match(await item.innerText(), new RegExp(net.phoneAddress.replace(/\./g, '\\.')));
    assert.deepEqual(await axeViolations(owner), []);
    await shot(owner, 'desktop-paired-devices-waiting');
    await item.locator('[name=device-name]').fill('Counter phone');
    await item.getByRole('button', { name: 'Approve' }).click();
    await owner.locator('#view-paired-devices .pairing-devices', { hasText: 'Counter phone' }).waitFor();
    await owner.locator('#view-paired-devices .pairing-waiting', { hasText: 'No device is waiting.' }).waitFor();
  });

  test('once approved the phone opens the counter and records a cash sale', async () => {
    await phone.locator('#view-counter').waitFor({ state: 'visible', timeout: 15000 });
    assert.equal(await phone.locator('#pairing').count(), 0, 'a fresh page without the pairing screen');
    const before = (await sales()).length;
    const v = phone.locator('#view-counter');
    await v.locator('[data-mode=Cash]').click();
    await v.locator('[name=items-desc]').fill('Soda 500ml');
    await v.locator('[name=amount]').fill('120');
    await v.locator('[name=record-sale]').click();
    await phone.locator('dialog.sheet--receipt .jr-paper', { hasText: 'CASH COUNTER SALE' }).waitFor();
    const after = await sales();
    assert.equal(after.length, before + 1);
    await shot(phone, 'phone-paired-sale');
  });

  test('a revoked phone is asked to pair again', async () => {
    await owner.reload();
    await owner.click('#nav-paired-devices');
    const device = owner.locator('#view-paired-devices .pairing-devices .pairing-item', { hasText: 'Counter phone' });
    await device.waitFor();
    await device.getByRole('button', { name: 'Revoke' }).click();
    await owner.locator('dialog.confirm').getByRole('button', { name: 'Revoke' }).click();
    await owner.locator('#view-paired-devices .pairing-devices', { hasText: 'No device is paired yet.' }).waitFor();
    await phone.keyboard.press('Escape');
    await phone.locator('#pairing').waitFor({ timeout: 15000 });
    await phone.locator('#pairing-code', { hasText: /^\d{6}$/ }).waitFor();
  });

  test('no script error on either page', () => {
    assert.deepEqual(pageErrors, []);
  });
});
