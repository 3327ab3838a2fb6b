// The Debian package as a shop installs it: unpacked into a scratch root
// (dpkg-deb -x), its program started headless as an ordinary user with a
// fresh home folder. The data must land in that user's data folder, the
// interface must be served from the package's share folder, a sale must go
// through, and nothing may be written into the program's own folders.
//
//   TENDARO_DEB=build/tendaro_1.2.0-1_amd64.deb node --test tests/package
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { freePort, waitFor } from '../e2e/local.js';

const DEB = resolve(process.env.TENDARO_DEB || '');
// The unprivileged account the program runs as when the tests run as root.
const USER = process.env.TENDARO_TEST_USER || 'tendaro-ci';

let root;
let home;
let engine;
let who;

// The uid and gid to run as: an ordinary account when we are root (made
// when missing), else our own.
function account() {
  if (process.getuid() !== 0) return { uid: process.getuid(), gid: process.getgid() };
  try {
    execFileSync('id', ['-u', USER], { stdio: 'ignore' });
  } catch {
    execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', USER]);
  }
  const uid = Number(execFileSync('id', ['-u', USER]).toString().trim());
  const gid = Number(execFileSync('id', ['-g', USER]).toString().trim());
  return { uid, gid };
}

function startEngine(program, who, port) {
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, ORVANE_API_BASE: 'http://127.0.0.1:9' };
  const child = spawn(program, ['--headless', '--port', String(port)], { cwd: home, env, uid: who.uid, gid: who.gid, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
  return { child, exited, output: () => output };
}

before(async () => {
  assert.ok(existsSync(DEB), `the package is missing: ${DEB} (make package, or set TENDARO_DEB)`);
  root = mkdtempSync(join(tmpdir(), 'tendaro-root-'));
  home = mkdtempSync(join(tmpdir(), 'tendaro-home-'));
  execFileSync('dpkg-deb', ['-x', DEB, root]);
  // The icon font comes from fonts-font-awesome, which the package depends
  // on: put the machine's copy where the package's link points.
  const font = 'usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf';
  if (existsSync(`/${font}`)) {
    mkdirSync(dirname(join(root, font)), { recursive: true });
    copyFileSync(`/${font}`, join(root, font));
  }
  chmodSync(root, 0o755);
  who = account();
  chownSync(home, who.uid, who.gid);
  const port = await freePort();
  engine = startEngine(join(root, 'usr/bin/tendaro'), who, port);
  const url = await waitFor(() => {
    if (engine.child.exitCode !== null) throw new Error(`the program stopped at start-up:\n${engine.output()}`);
    const m = engine.output().match(/Local engine listening at (http:\/\/\S+)\n\[OrvaneCode\] Data folder: .*\n/);
    return m && m[1];
  }, 20000);
  engine.url = url.replace(/\/$/, '');
});

after(async () => {
  if (engine && engine.child.exitCode === null) {
    engine.child.kill('SIGKILL');
    await engine.exited;
  }
  for (const dir of [root, home]) if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the package holds the program, its library, interface, desktop files and unit', () => {
  const want = [
    'usr/bin/tendaro',
    'usr/lib/tendaro/orvane_webview.so',
    'usr/share/tendaro/ui/index.html',
    'usr/share/applications/tendaro.desktop',
    'usr/share/icons/hicolor/256x256/apps/tendaro.png',
    'usr/share/icons/hicolor/scalable/apps/tendaro.svg',
    'usr/share/metainfo/ke.co.orvanecode.tendaro.metainfo.xml',
    'usr/share/man/man1/tendaro.1.gz',
    'usr/lib/systemd/user/tendaro.service',
    'usr/share/doc/tendaro/copyright',
  ];
  for (const path of want) assert.ok(existsSync(join(root, path)), path);
  assert.equal(readlinkSync(join(root, 'usr/share/tendaro/ui/fontawesome.ttf')), '../../fonts/truetype/font-awesome/fontawesome-webfont.ttf');
  const depends = execFileSync('dpkg-deb', ['-f', DEB, 'Depends']).toString();
  for (const needed of ['libc6', 'libsqlite3-0', 'libmicrohttpd12', 'zenity', 'libnotify-bin', 'cups-client', 'fonts-font-awesome']) assert.match(depends, new RegExp(`\\b${needed}\\b`), depends);
});

test('the data lands in the user data folder, and the start line says so', () => {
  const folder = join(home, '.local/share/tendaro');
  assert.match(engine.output(), new RegExp(`Data folder: ${folder.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\(user\\)`));
  assert.ok(existsSync(join(folder, 'data/tendaro.sqlite3')), readdirSync(folder).join(', '));
  for (const sub of ['data', 'backups', 'updates']) assert.ok(existsSync(join(folder, sub)), sub);
  assert.equal(lstatSync(join(folder, 'data')).mode & 0o777, 0o700);
  assert.equal(lstatSync(join(folder, 'data/tendaro.sqlite3')).uid, who.uid, 'written by the ordinary user');
  // Nothing beside the program.
  assert.deepEqual(readdirSync(join(root, 'usr/bin')), ['tendaro']);
});

test('the interface is served from the package', async () => {
  const page = await fetch(`${engine.url}/`);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /<html/i);
  const script = await fetch(`${engine.url}/ui/app.js`);
  assert.equal(script.status, 200);
  const shell = await (await fetch(`${engine.url}/orvane-shell.js`)).text();
  assert.doesNotMatch(shell, /not found/, 'the shell script from the interface folder');
  const icon = await fetch(`${engine.url}/app-icon.png`);
  assert.equal(icon.headers.get('content-type'), 'image/png');
  const font = await fetch(`${engine.url}/fonts/fontawesome.ttf`);
  assert.equal(font.status, 200, 'the icon font, linked to the system copy');
});

test('a sale goes through, and the info reply says where the data is and who updates it', async () => {
  const post = (path, body) => fetch(`${engine.url}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
  const sale = await post('/api/sale', { itemsDesc: 'Unga 2kg x 2', paymentMode: 'Cash', cashKES: 380 });
  assert.equal(sale.ok, true, JSON.stringify(sale));
  assert.ok(sale.saleNo);
  const state = await (await fetch(`${engine.url}/api/state`)).json();
  assert.equal(state.sales[0].saleNo, sale.saleNo);
  const info = await (await fetch(`${engine.url}/api/orvane/info`)).json();
  assert.equal(info.dataFolder, join(home, '.local/share/tendaro'));
  assert.equal(info.update.packageManaged, true);
});

test('SIGTERM ends the program cleanly', async () => {
  engine.child.kill('SIGTERM');
  const { code } = await engine.exited;
  assert.equal(code, 0);
});
