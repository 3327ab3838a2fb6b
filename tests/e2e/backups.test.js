// The Backups screen with the real program: the schedule refused without a
// password, a backup run with a password (never shown back), its download,
// restores from the list and from a file bringing back a deleted product, a
// wrong password or a cancelled confirmation changing nothing, the folder
// chooser and the drives found, and the remote vault as far as it can be
// reached from here (its service is fixed to the maker's, so its replies
// are stood in for at the browser). axe-core and the phone layout on the
// screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, PHONE, axeViolations, launchBrowser, openInterface, post, shot, startEngine } from './harness.js';

const PASSWORD = 'Duka-salama-2026';
const KEPT = 'Kimbo Cooking Fat 1kg';
const LATER = 'Added After The Backup';

let engine;
let browser;
let home;
let page;
const pageErrors = [];

before(async () => {
  // A home of its own with a synced folder in it, and no display: the
  // folder chooser answers that nothing was chosen.
  home = mkdtempSync(join(tmpdir(), 'tendaro-home-'));
  mkdirSync(join(home, 'Dropbox'));
  engine = await startEngine({ env: { HOME: home, DISPLAY: '', WAYLAND_DISPLAY: '', USER: 'tendaro-test-nobody' } });
  await post(engine, '/api/product', { name: KEPT, unitPrice: 420, stockQty: 12 });
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP, acceptDownloads: true }, pageErrors);
  await page.locator('#nav-backups').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

const view = () => page.locator('#view-backups');

async function openBackups(p = page) {
  await p.click('#nav-backups');
  await p.locator('#view-backups [data-fact=last]').waitFor();
}

async function fact(name) {
  return (await view().locator(`[data-fact=${name}]`).textContent()).trim();
}

// The catalogue as the screen shows it.
async function catalogueNames() {
  await page.click('#nav-catalogue');
  await page.locator('#view-catalogue table').waitFor();
  return page.locator('#view-catalogue tbody tr strong').allTextContents();
}

// Waits until the counter's figures (polled) show the catalogue as the
// ledger holds it.
async function catalogueShows(name, present) {
  await page.click('#nav-catalogue');
  const row = page.locator('#view-catalogue tbody tr strong', { hasText: name });
  await row.first().waitFor({ state: present ? 'visible' : 'detached', timeout: 15000 });
}

function sql(statement) {
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(engine.folder, 'data', 'tendaro.sqlite3'), statement]);
}

async function confirmDialog(answer) {
  const dialog = page.locator('dialog.confirm[open]');
  await dialog.waitFor();
  const text = await dialog.textContent();
  await dialog.getByRole('button', { name: answer }).click();
  await dialog.waitFor({ state: 'detached' });
  return text;
}

describe('backups screen', () => {
  test('automatic backups wait for a password; the schedule and keep count are saved as the engine stores them', async () => {
    await openBackups();
    assert.equal(await fact('last'), 'Never backed up');
    assert.equal(await fact('next'), 'Automatic backups are off');
    assert.equal(await fact('password'), 'Not saved yet');
    await shot(page, 'backups-desk-empty');

    const form = view().locator('form', { has: page.locator('[name=schedule-enabled]') });
    await form.locator('[name=schedule-enabled]').check();
    await form.locator('[name=save-schedule]').click();
    await form.locator('.alert--error', { hasText: 'Set a backup password (at least 4 characters) before turning on automatic backups.' }).waitFor();
    // Refused, so nothing changed.
    const reply = await (await fetch(`${engine.url}/api/orvane/backup/status`)).json();
    assert.equal(reply.config.enabled, false);

    await form.locator('[name=schedule-interval]').selectOption('weekly');
    await form.locator('[name=schedule-keep]').fill('1');
    await form.locator('[name=schedule-password]').fill(PASSWORD);
    await form.locator('[name=save-schedule]').click();
    await form.locator('.alert--ok', { hasText: 'Schedule saved.' }).waitFor();
    assert.equal(await form.locator('[name=schedule-password]').inputValue(), '', 'the password field is emptied');
    assert.equal(await form.locator('[name=schedule-keep]').inputValue(), '3', 'the keep count is held to at least 3');
    assert.equal(await fact('schedule'), 'Every week, keeping 3 copies');
    assert.match(await fact('next'), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    assert.equal(await fact('password'), 'Saved (never shown)');

    // Off again: the rest of the run makes its backups by hand.
    await form.locator('[name=schedule-enabled]').uncheck();
    await form.locator('[name=save-schedule]').click();
    await view().locator('[data-fact=next]', { hasText: 'Automatic backups are off' }).waitFor();
  });

  test('a backup run with the password, its download, and a restore from the list bringing back a deleted product', async () => {
    await openBackups();
    await view().locator('[name=run-password]').fill(PASSWORD);
    await view().locator('[name=run-backup]').click();
    const saved = view().locator('.alert--ok', { hasText: 'Backup saved safely on this device (' });
    await saved.waitFor({ timeout: 30000 });
    assert.equal(await view().locator('[name=run-password]').inputValue(), '');
    // The status facts follow the run's reply; on a busy machine a moment later.
    await view().locator('[data-fact=last]', { hasText: /^\s*Saved / }).waitFor();
    const rows = view().locator('.backup-row');
    assert.equal(await rows.count(), 1);
    const fileName = await rows.first().getAttribute('data-file');
    assert.match(fileName, /^tendaro_\d{8}_\d{6}\.orvbkp$/);
    assert.ok((await fact('file')).endsWith(fileName));
    // The password is nowhere on the page, nor in what the engine sends it.
    assert.ok(!(await page.content()).includes(PASSWORD));
    const status = await (await fetch(`${engine.url}/api/orvane/backup/status`)).text();
    assert.ok(!status.includes(PASSWORD));
    await shot(page, 'backups-desk-after-run');

    // The download is the file the program wrote, starting with the
    // container's magic.
    const [download] = await Promise.all([page.waitForEvent('download'), rows.first().locator('[name=download-backup]').click()]);
    assert.equal(download.suggestedFilename(), fileName);
    const downloaded = readFileSync(await download.path());
    assert.equal(downloaded.subarray(0, 8).toString('latin1'), 'ORVBKP1|');
    const onDisk = readFileSync((await fact('file')).trim());
    assert.ok(downloaded.equals(onDisk), 'the download equals the backup file');

    // After the backup: the product deleted from the ledger, another added.
    assert.ok((await catalogueNames()).includes(KEPT));
    sql(`DELETE FROM products WHERE item_name = '${KEPT}'`);
    await post(engine, '/api/product', { name: LATER, unitPrice: 99, stockQty: 1 });
    await catalogueShows(KEPT, false);
    await catalogueShows(LATER, true);

    // A cancelled confirmation sends nothing (the saved password would
    // have opened the backup).
    await openBackups();
    await rows.first().locator('[name=restore-backup]').click();
    const question = await confirmDialog('Cancel');
    assert.match(question, /replaces the shop’s current records/);
    assert.match(question, /safety copy of the current records is kept/);

    // A wrong password: the engine's message, and the records as they were.
    await view().locator('[name=restore-password]').fill('not-the-password');
    await rows.first().locator('[name=restore-backup]').click();
    await shot(page, 'backups-desk-confirm');
    await confirmDialog('Restore and replace');
    await view().locator('.alert--error', { hasText: 'Incorrect backup password or damaged backup file.' }).waitFor();
    await catalogueShows(LATER, true);
    assert.ok(!(await catalogueNames()).includes(KEPT));

    // The right password brings the backup's catalogue back at once.
    await openBackups();
    await view().locator('[name=restore-password]').fill(PASSWORD);
    await rows.first().locator('[name=restore-backup]').click();
    await confirmDialog('Restore and replace');
    await view().locator('.alert--ok', { hasText: 'restored safely!' }).waitFor({ timeout: 30000 });
    assert.equal(await view().locator('[name=restore-password]').inputValue(), '');
    const names = await catalogueNames();
    assert.ok(names.includes(KEPT), `the restored catalogue: ${names.join(', ')}`);
    assert.ok(!names.includes(LATER));
    assert.ok(existsSync(join(engine.folder, 'data', 'tendaro.sqlite3.pre_restore.bak')), 'the safety copy is kept');
  });

  test('a backup file chosen from the computer restores with its password', async () => {
    await openBackups();
    const fileName = await view().locator('.backup-row').first().getAttribute('data-file');
    const [download] = await Promise.all([page.waitForEvent('download'), view().locator('.backup-row').first().locator('[name=download-backup]').click()]);
    const file = await download.path();
    const id = Number(execFileSync('sqlite3', [join(engine.folder, 'data', 'tendaro.sqlite3'), `SELECT id FROM products WHERE item_name = '${KEPT}'`]).toString().trim());
    assert.equal((await post(engine, '/api/product-update', { productID: id, name: 'Renamed Since' })).ok, true);
    await catalogueShows('Renamed Since', true);

    await openBackups();
    assert.equal(await view().locator('[name=restore-upload]').isDisabled(), true);
    await view().locator('[name=restore-file]').setInputFiles({ name: fileName, mimeType: 'application/octet-stream', buffer: readFileSync(file) });
    await view().locator('.file-drop-name', { hasText: fileName }).waitFor();
    await view().locator('[name=restore-password]').fill(PASSWORD);
    await view().locator('[name=restore-upload]').click();
    await confirmDialog('Restore and replace');
    await view().locator('.alert--ok', { hasText: 'restored safely!' }).waitFor({ timeout: 30000 });
    assert.equal(await view().locator('[name=restore-upload]').isDisabled(), true);
    await catalogueShows(KEPT, true);
    assert.ok(!(await catalogueNames()).includes('Renamed Since'));
  });

  test('folders: the chooser without a display, a synced folder found and used as the second copy', async () => {
    await openBackups();
    await view().locator('[name=pick-network]').click();
    await view().locator('.alert--error', { hasText: 'No folder was chosen.' }).waitFor();

    const drive = view().locator('.backup-drive', { hasText: 'Dropbox' });
    await drive.waitFor();
    await drive.locator('[name=use-drive]').click();
    const second = join(home, 'Dropbox', 'Orvane Backups', 'tendaro');
    assert.equal(await view().locator('[name=network-folder]').inputValue(), second);
    await view().locator('[name=save-folders]').click();
    await view().locator('.alert--ok', { hasText: 'Folders saved.' }).waitFor();
    assert.equal(await fact('second'), second);

    await view().locator('[name=run-backup]').click();
    await view().locator('.alert--ok', { hasText: 'Backup saved safely to Device & Your Drive folder (' }).waitFor({ timeout: 30000 });
    const copies = view().locator('.backup-row', { hasText: 'Your Drive / Shared Folder' });
    assert.equal(await copies.count(), 1);
    const [download] = await Promise.all([page.waitForEvent('download'), copies.first().locator('[name=download-backup]').click()]);
    assert.equal(readFileSync(await download.path()).subarray(0, 8).toString('latin1'), 'ORVBKP1|');
    await shot(page, 'backups-desk-two-folders');
  });

  // The vault's service is the maker's own and cannot be reached from a
  // test: the engine's replies are stood in for in the browser, so what is
  // checked is what the screen sends and how it shows the answers.
  test('the remote vault: e-mail saved, its backups listed, a delete confirmed and the engine’s refusal shown', async () => {
    await openBackups();
    await view().locator('[name=vault-email]').fill('Owner@Duka.co.ke');
    await view().locator('[name=save-vault]').click();
    await view().locator('.alert--ok', { hasText: 'Vault settings saved.' }).waitFor();
    assert.equal(await view().locator('[name=vault-email]').inputValue(), 'owner@duka.co.ke');
    assert.equal(await fact('vault'), 'Off (vault e-mail owner@duka.co.ke)');

    const sent = [];
    await page.route('**/api/orvane/backup/cloud/**', async (route) => {
      const body = JSON.parse(route.request().postData() || '{}');
      sent.push({ path: new URL(route.request().url()).pathname, body });
      if (body.backupId === undefined) {
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, backups: [{ id: 'vb-7', filename: 'tendaro_20261201_101500.orvbkp', created_at: '2026-12-01 10:15:00', size_bytes: 20480 }] }) });
      } else {
        await route.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Could not connect to Remote Cloud right now.' }) });
      }
    });
    try {
      await view().locator('[name=vault-password]').fill(PASSWORD);
      await view().locator('[name=vault-status]').click();
      const row = view().locator('.vault-row[data-vault="vb-7"]');
      await row.waitFor();
      assert.match(await row.textContent(), /tendaro_20261201_101500\.orvbkp.*2026-12-01 10:15:00.*20\.0 KB/);
      await shot(page, 'backups-desk-vault');

      await row.locator('[name=vault-delete]').click();
      assert.match(await confirmDialog('Delete from the vault'), /deleted from the maker’s service/);
      await view().locator('.alert--error', { hasText: 'Could not connect to Remote Cloud right now.' }).waitFor();
      assert.equal(await row.count(), 1, 'a refused delete keeps the row');
      const del = sent.find((s) => s.path === '/api/orvane/backup/cloud/delete');
      assert.deepEqual({ id: del.body.backupId, email: del.body.cloudEmail, password: del.body.passphrase }, { id: 'vb-7', email: 'owner@duka.co.ke', password: PASSWORD });
    } finally {
      await page.unroute('**/api/orvane/backup/cloud/**');
    }
  });

  test('no serious accessibility finding at the desk and on a phone, and nothing scrolls sideways on a phone', async () => {
    const found = await axeViolations(page);
    assert.deepEqual(found, []);
    const phone = await openInterface(browser, engine, { viewport: PHONE, isMobile: true, hasTouch: true }, pageErrors);
    try {
      await openBackups(phone);
      await phone.locator('#view-backups .backup-row').first().waitFor();
      assert.deepEqual(await axeViolations(phone), []);
      const [width, inner] = await phone.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      assert.ok(width <= inner + 1, `the screen is ${width}px wide on a ${inner}px phone`);
      await shot(phone, 'backups-phone');
      await phone.locator('#view-backups [name=restore-backup]').first().click();
      await phone.locator('dialog.confirm[open]').waitFor();
      assert.deepEqual(await axeViolations(phone), []);
      await shot(phone, 'backups-phone-confirm');
      await phone.locator('dialog.confirm[open]').getByRole('button', { name: 'Cancel' }).click();
    } finally {
      await phone.close();
    }
    assert.deepEqual(pageErrors, []);
  });

  // Last: staff access stays on for the rest of the engine's life.
  test('with staff access on, a manager sees the backups but cannot download, back up or restore them; a cashier has no backups screen', async () => {
    const staff = (id, name, username, roleId, pin) => ({ id, name, username, roleId, active: true, pin });
    const saved = await post(engine, '/api/orvane/rbac/save', {
      enabled: true,
      users: [staff('usr-admin', 'Owner', 'admin', 'admin', '1234'), staff('usr-kamau', 'Kamau', 'kamau', 'manager', '4444'), staff('usr-mary', 'Mary', 'mary', 'cashier', '2222')],
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const signedIn = async (user, pin) => {
      const reply = await post(engine, '/api/orvane/rbac/login', { userId: user, pin });
      assert.equal(reply.ok, true, JSON.stringify(reply));
      const p = await browser.newPage({ viewport: DESKTOP, acceptDownloads: true });
      p.setDefaultTimeout(10000);
      p.on('pageerror', (e) => pageErrors.push(e.message));
      await p.addInitScript((token) => sessionStorage.setItem('orvane.staffToken', token), reply.token);
      await p.goto(`${engine.url}/`);
      await p.locator('.nav-link').first().waitFor();
      return p;
    };

    const manager = await signedIn('kamau', '4444');
    try {
      await openBackups(manager);
      const screen = manager.locator('#view-backups');
      const row = screen.locator('.backup-row').first();
      await row.waitFor();
      for (const name of ['run-backup', 'save-schedule', 'save-folders', 'restore-backup', 'restore-upload', 'save-vault', 'download-backup']) {
        assert.equal(await screen.locator(`[name=${name}]`).first().isVisible(), false, `${name} is offered to a manager`);
      }
      // The engine refuses the download too: a backup is the whole ledger.
      const refused = await manager.evaluate(async (file) => {
        const token = sessionStorage.getItem('orvane.staffToken');
        const r = await fetch(`/api/orvane/backup/download?file=${encodeURIComponent(file)}`, { headers: { 'X-Tendaro-Session': token } });
        return { status: r.status, body: await r.json() };
      }, await row.getAttribute('data-file') || '');
      assert.equal(refused.status, 403);
      assert.equal(refused.body.ownerOnly, true);
    } finally {
      await manager.close();
    }

    const cashier = await signedIn('mary', '2222');
    try {
      assert.equal(await cashier.locator('#nav-backups').count(), 0);
    } finally {
      await cashier.close();
    }
    assert.deepEqual(pageErrors, []);
  });
});
