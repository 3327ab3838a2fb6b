// Staff access in the interface, walked with the real program: the owner is
// told of another device while staff access is off and turns it on with an
// owner PIN, adds a cashier; the cashier signs in on the PIN pad, sells for
// cash, sees neither exports nor settings, and meets the gate's own words
// when the owner takes the right away; a suspended account refused and
// reactivated; the idle lock (the page's clock driven by Playwright's
// page.clock), sign-out, and the sign-in asked again at start. axe-core and
// the phone width on the sign-in and staff screens.
import assert from 'node:assert/strict';
import { networkInterfaces } from 'node:os';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, PHONE, axeViolations, getJson, launchBrowser, openInterface, pairDevice, post, shot, startEngine, waitFor } from './harness.js';

const OWNER_PIN = '2468';
const CASHIER_PIN = '1357';
const PHONE_PAGE = { viewport: PHONE, isMobile: true, hasTouch: true };

let engine;
let browser;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

// This machine's address on its network, to reach the program as another
// device would (the program counts only requests from other addresses).
function networkAddress() {
  for (const list of Object.values(networkInterfaces())) {
    for (const a of list || []) if (a.family === 'IPv4' && !a.internal) return a.address;
  }
  return null;
}

async function ownerToken() {
  const reply = await post(engine, '/api/orvane/rbac/login', { userId: 'admin', pin: OWNER_PIN });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.token;
}

// A save by the owner through the engine, as another owner's screen would.
async function ownerSaves(change) {
  const token = await ownerToken();
  const config = await getJson(engine, `/api/orvane/rbac/config?_orv_tok=${token}`);
  const reply = await post(engine, '/api/orvane/rbac/save', { token, roles: config.roles, users: config.users.map(({ hasPin, ...u }) => u), ...change(config) });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply;
}

async function signInAs(page, name, pin, { pad = false } = {}) {
  const s = page.locator('#signin');
  await s.waitFor();
  await s.getByRole('radio', { name: new RegExp(name) }).click();
  if (pad) for (const d of pin) await s.locator(`.pin-key[data-key="${d}"]`).click();
  else await s.locator('[name=pin]').fill(pin);
  await s.locator('[name=sign-in]').click();
}

async function checkScreen(page, label, size) {
  const found = (await axeViolations(page)).map((v) => `${size} ${label}: ${v}`);
  if (size === 'phone') {
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width + 1, `${label} is ${width}px wide on a phone`);
  }
  return found;
}

describe('staff access', () => {
  test('while staff access is off, the owner is told of another device and led to turn it on', async (t) => {
    const address = networkAddress();
    if (!address) {
      t.skip('this machine has no network address besides loopback');
      return;
    }
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await page.locator('#nav-counter.is-active').waitFor();
    assert.equal(await page.locator('#device-notice').isVisible(), false);
    // A phone on the shop's network, paired by the owner, opens the program.
    const base = `http://${address}:${engine.port}`;
    const token = await pairDevice(engine, base, 'Phone');
    const r = await fetch(`${base}/api/state`, { headers: { 'X-Tendaro-Device': token } });
    assert.equal(r.status, 200);
    assert.equal((await getJson(engine, '/api/orvane/info')).otherDevices, 1);
    await page.reload();
    const notice = page.locator('#device-notice');
    await notice.waitFor();
    assert.match(await notice.innerText(), /Another device on the shop network used Tendaro/);
    assert.deepEqual(await axeViolations(page), []);
    await shot(page, 'desktop-device-notice');
    await notice.getByRole('button', { name: 'Turn on staff access' }).click();
    await page.locator('#view-staff').waitFor();
    assert.match(await page.locator('#view-staff .staff-devices').innerText(), /Another device/);
    await page.close();
  });

  test('the owner turns staff access on with an owner PIN and adds a cashier', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await page.click('#nav-staff');
    const v = page.locator('#view-staff');
    await v.locator('.staff-status', { hasText: 'Staff access is off' }).waitFor();
    // The roles with their descriptions, and the owner's account.
    assert.match(await v.locator('.staff-role[data-role=cashier]').innerText(), /Cashier \/ Front Desk[\s\S]*Counter operations, sales/);
    assert.match(await v.locator('.staff-user[data-id=usr-admin]').innerText(), /Admin \/ Owner[\s\S]*No PIN/);

    await v.locator('[name=staff-enabled]').check();
    await v.locator('.staff-owner-pin').waitFor();
    // The PIN's form is checked here; nothing reaches the engine.
    for (const [pin, again, message] of [
      ['', '', 'Set the owner PIN first. A PIN is 4 to 8 digits.'],
      ['12a4', '12a4', 'Set the owner PIN first. A PIN is 4 to 8 digits.'],
      ['123', '123', 'Set the owner PIN first. A PIN is 4 to 8 digits.'],
      [OWNER_PIN, '2469', 'The two owner PINs differ.'],
    ]) {
      await v.locator('[name=owner-pin]').fill(pin);
      await v.locator('[name=owner-pin-again]').fill(again);
      await v.locator('[name=save-access]').click();
      await v.locator('.alert', { hasText: message }).waitFor();
    }
    assert.equal((await getJson(engine, '/api/orvane/rbac/config')).enabled, false);
    await shot(page, 'desktop-staff-owner-pin');

    await v.locator('[name=owner-pin]').fill(OWNER_PIN);
    await v.locator('[name=owner-pin-again]').fill(OWNER_PIN);
    await v.locator('[name=save-access]').click();
    await v.locator('.alert', { hasText: 'Staff access is on.' }).waitFor();
    await v.locator('.staff-status', { hasText: 'Staff access is on' }).waitFor();
    // The owner is signed in by the save, and named in the header.
    await page.locator('#session-slot .session-name', { hasText: 'Admin / Owner' }).waitFor();
    assert.equal((await getJson(engine, '/api/orvane/rbac/config')).enabled, true);

    // A cashier: the username must be new and the PIN of the right form.
    await v.locator('[name=add-user]').click();
    const d = page.locator('dialog.staff-dialog');
    await d.locator('[name=user-name]').fill('Mary Wanjiru');
    await d.locator('[name=user-username]').fill('ADMIN');
    await d.locator('[name=user-role]').selectOption('cashier');
    await d.locator('[name=save-user]').click();
    await d.locator('.alert', { hasText: 'Another account already has the username ADMIN.' }).waitFor();
    await d.locator('[name=user-username]').fill('mary');
    await d.locator('[name=user-pin]').fill('12');
    await d.locator('[name=save-user]').click();
    await d.locator('.alert', { hasText: 'A PIN is 4 to 8 digits.' }).waitFor();
    await d.locator('[name=user-pin]').fill(CASHIER_PIN);
    await shot(page, 'desktop-staff-add-user');
    await d.locator('[name=save-user]').click();
    await d.waitFor({ state: 'detached' });
    const row = v.locator('.staff-user', { hasText: 'Mary Wanjiru' });
    await row.waitFor();
    assert.match(await row.innerText(), /mary · Cashier \/ Front Desk[\s\S]*Active[\s\S]*PIN set/);
    // The audit log shows the changes, newest first.
    assert.match(await v.locator('.staff-audit tbody tr').first().innerText(), /Admin \/ Owner\s+Added the account mary/);
    await shot(page, 'desktop-staff');
    await page.close();
  });

  test('a cashier signs in, sells for cash, and sees neither exports nor settings; a refused action shows the gate', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    const s = page.locator('#signin');
    await s.waitFor();
    // Nobody signed in: no screen but the sign-in.
    assert.equal(await page.locator('#nav').isVisible(), false);
    assert.equal(await page.locator('#view-counter').isVisible(), false);
    assert.equal(await page.locator('#session-slot').innerText(), '');
    await shot(page, 'desktop-signin');

    // The engine's own words for a wrong PIN.
    await signInAs(page, 'Mary Wanjiru', '0000');
    await s.locator('.alert', { hasText: 'Incorrect PIN. Please try again.' }).waitFor();
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN, { pad: true });
    await s.waitFor({ state: 'hidden' });
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    assert.equal(await page.locator('#session-slot .session-role').innerText(), 'Cashier / Front Desk');

    // The front desk's screens only.
    await page.locator('#nav-counter').waitFor();
    const screens = await page.locator('#nav .nav-link').evaluateAll((links) => links.map((a) => a.dataset.view));
    // And the suite screens of the role's tabs: the printer and the customer cards.
    assert.deepEqual(screens, ['counter', 'inbox', 'sales', 'fraud', 'catalogue', 'credit', 'returns', 'customers', 'printing']);
    await page.goto(`${engine.url}/#settings`);
    await page.locator('#nav-counter.is-active').waitFor();
    assert.equal(await page.locator('#view-settings').count(), 0);

    // A cash sale.
    const v = page.locator('#view-counter');
    await v.locator('[data-mode=Cash]').click();
    await v.locator('[name=items-desc]').fill('Sugar 1kg');
    await v.locator('[name=amount]').fill('160');
    await v.locator('[name=record-sale]').click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('.jr-paper').innerText(), /Sugar 1kg/);
    await page.keyboard.press('Escape');
    const sales = (await getJson(engine, '/api/state')).sales;
    assert.equal(sales.filter((x) => /Sugar 1kg/.test(x.itemsSummary || '')).length, 1);

    // What only the owner does is not offered at the counter either.
    await page.click('#nav-inbox');
    await page.locator('#view-inbox').waitFor();
    assert.equal(await page.locator('#view-inbox [name=record-confirmation]').isVisible(), false);
    assert.equal(await page.locator('#view-inbox [name=import-mpesa]').isVisible(), false);
    await page.click('#nav-catalogue');
    await page.locator('#view-catalogue').waitFor();
    assert.equal(await page.locator('#view-catalogue [name=save-discount]').isVisible(), false);

    // The owner makes Mary a viewer meanwhile; her next sale meets the gate.
    await ownerSaves((config) => ({ users: config.users.map(({ hasPin, ...u }) => (u.username === 'mary' ? { ...u, roleId: 'viewer' } : u)) }));
    await page.click('#nav-counter');
    await v.locator('[data-mode=Cash]').click();
    await v.locator('[name=items-desc]').fill('Salt');
    await v.locator('[name=amount]').fill('30');
    await v.locator('[name=record-sale]').click();
    await page.locator('.toast', { hasText: 'Your account has read-only access and cannot create or modify records.' }).waitFor();
    // Her screens follow her new role: the sales list only.
    await page.locator('#nav-sales.is-active').waitFor();
    assert.equal(await page.locator('#nav-counter').count(), 0);
    assert.equal((await getJson(engine, '/api/state')).sales.filter((x) => /Salt/.test(x.itemsSummary || '')).length, 0);
    await shot(page, 'desktop-viewer-after-refusal');
    await ownerSaves((config) => ({ users: config.users.map(({ hasPin, ...u }) => (u.username === 'mary' ? { ...u, roleId: 'cashier' } : u)) }));
    await page.close();
  });

  test('a phone signed in with staff access on carries its session on every request and stays live', async () => {
    const owner = await ownerToken();
    const added = await post(engine, `/api/product?_orv_tok=${owner}`, { name: 'Maziwa 500ml', unitPrice: 60 });
    assert.equal(added.ok, true, JSON.stringify(added));
    const page = await openInterface(browser, engine, PHONE_PAGE, pageErrors);
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    const token = await page.evaluate(() => sessionStorage.getItem('orvane.staffToken'));
    assert.match(token, /^ORVSESS-/);
    // From here on, every request to the engine says who is asking.
    const seen = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith('/api/')) seen.push({ path: url.pathname, session: request.headers()['x-tendaro-session'], query: url.search });
    });
    // A reload keeps the sign-in; the page asks for everything again.
    await page.reload();
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    await page.goto(`${engine.url}/#catalogue`);
    await page.locator('#view-catalogue', { hasText: 'Maziwa 500ml' }).waitFor();
    await page.locator('#conn', { hasText: 'Live' }).waitFor();
    await page.waitForTimeout(300);
    assert.ok(seen.some((r) => r.path === '/api/state'), JSON.stringify(seen));
    assert.deepEqual(seen.filter((r) => r.session !== token), [], 'every request carries the session header');
    assert.deepEqual(seen.filter((r) => r.query.includes('_orv_tok')), [], 'and no token in an address');
    await page.close();
  });

  test('the idle lock signs the member out after the owner’s minutes, counted from the last key or tap', async () => {
    await ownerSaves(() => ({ autoLockMinutes: 1 }));
    const page = await browser.newPage({ viewport: DESKTOP });
    page.setDefaultTimeout(10000);
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.clock.install();
    await page.goto(`${engine.url}/`);
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    await page.clock.runFor(40000);
    await page.locator('#view-counter [name=items-desc]').press('a'); // still at work
    await page.clock.runFor(40000);
    assert.equal(await page.locator('#signin').isVisible(), false, 'a key within the minute keeps the session');
    await page.clock.runFor(21000);
    await page.locator('#signin').waitFor();
    // Locked: the session ended at the engine, and Mary is offered first.
    assert.equal(await page.locator('#session-slot').innerText(), '');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('orvane.staffToken')), null);
    assert.equal(await page.locator('#signin [role=radio][aria-checked=true]').innerText().then((t) => /Mary Wanjiru/.test(t)), true);
    const log = (await getJson(engine, `/api/orvane/rbac/config?_orv_tok=${await ownerToken()}`)).auditLog;
    assert.deepEqual(
      log.slice(0, 3).map((e) => `${e.actor}: ${e.event}`),
      ['Admin / Owner: Signed in (admin)', 'Mary Wanjiru: Signed out / locked workstation', 'Mary Wanjiru: Signed in (cashier)'],
    );
    await page.close();
    await ownerSaves(() => ({ autoLockMinutes: 0 }));
  });

  test('sign-out ends the session, and a reload asks again when the owner wants a sign-in at start', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    // Without a sign-in at start, a reload keeps the member.
    await page.reload();
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    assert.equal(await page.locator('#signin').isVisible(), false);
    await page.locator('#session-slot [name=sign-out]').click();
    await page.locator('#signin').waitFor();
    assert.equal(await page.locator('#nav').isVisible(), false);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('orvane.staffToken')), null);

    await ownerSaves(() => ({ requireLoginOnStart: true }));
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    const kept = await page.evaluate(() => sessionStorage.getItem('orvane.staffToken'));
    await page.reload();
    await page.locator('#signin').waitFor();
    // The kept session was ended at the engine, not just forgotten here.
    const reply = await post(engine, `/api/sale?_orv_tok=${kept}`, { itemsDesc: 'Old session', paymentMode: 'Cash', cashKES: 10 });
    assert.equal(reply.rbacRequired, true);
    await ownerSaves(() => ({ requireLoginOnStart: false }));
    await page.close();
  });

  test('a session the engine no longer knows brings the sign-in screen back with the gate’s words', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    // The session ends elsewhere (as when the program restarts).
    const token = await page.evaluate(() => sessionStorage.getItem('orvane.staffToken'));
    await post(engine, '/api/orvane/rbac/logout', { token });
    const v = page.locator('#view-counter');
    await v.locator('[data-mode=Cash]').click();
    await v.locator('[name=items-desc]').fill('Bread');
    await v.locator('[name=amount]').fill('65');
    await v.locator('[name=record-sale]').click();
    await page.locator('#signin .alert', { hasText: 'Please sign in with your staff account to perform this action.' }).waitFor();
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#nav-counter.is-active').waitFor();
    await page.close();
  });

  test('the sign-in and staff screens pass axe and fit a phone', async () => {
    const found = [];
    for (const [size, options] of [
      ['desk', { viewport: DESKTOP }],
      ['phone', PHONE_PAGE],
    ]) {
      const page = await openInterface(browser, engine, options, pageErrors);
      await page.locator('#signin').waitFor();
      await page.waitForTimeout(200);
      found.push(...(await checkScreen(page, 'sign-in', size)));
      if (size === 'phone') await shot(page, 'phone-signin');
      await signInAs(page, 'Admin / Owner', OWNER_PIN);
      await page.locator('#session-slot .session-name', { hasText: 'Admin / Owner' }).waitFor();
      await page.click('#nav-staff');
      await page.locator('#view-staff .staff-user').first().waitFor();
      await page.waitForTimeout(200);
      found.push(...(await checkScreen(page, 'staff', size)));
      if (size === 'phone') await shot(page, 'phone-staff');
      // The account editor with its own permissions open.
      await page.locator('#view-staff .staff-user', { hasText: 'Mary Wanjiru' }).getByRole('button', { name: /Edit/ }).click();
      const d = page.locator('dialog.staff-dialog');
      await d.locator('[name=user-custom]').check();
      await d.locator('.staff-checks').first().waitFor();
      found.push(...(await checkScreen(page, 'account editor', size)));
      await shot(page, `${size}-staff-editor`);
      await page.keyboard.press('Escape');
      await page.close();
    }
    assert.deepEqual(found, [], found.join('\n'));
  });

  test('own permissions chosen for an account decide its screens', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await signInAs(page, 'Admin / Owner', OWNER_PIN);
    await page.click('#nav-staff');
    const v = page.locator('#view-staff');
    await v.locator('.staff-user', { hasText: 'Mary Wanjiru' }).getByRole('button', { name: /Edit/ }).click();
    const d = page.locator('dialog.staff-dialog');
    await d.locator('[name=user-custom]').check();
    // Starts from the role: the front desk's screens, create and print.
    assert.equal(await d.locator('[name=user-views][value=counter]').isChecked(), true);
    assert.equal(await d.locator('[name=user-views][value=reports]').isChecked(), false);
    assert.equal(await d.locator('[name=user-actions][value=canExport]').isChecked(), false);
    await d.locator('[name=user-views][value=reports]').check();
    await d.locator('[name=user-actions][value=canExport]').check();
    await d.locator('[name=save-user]').click();
    await d.waitFor({ state: 'detached' });
    await v.locator('.staff-user', { hasText: 'Own permissions' }).waitFor();
    await page.locator('#session-slot [name=sign-out]').click();

    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.click('#nav-reports');
    await page.locator('#view-reports [name=export-report]').waitFor();
    assert.equal(await page.locator('#nav-settings').count(), 0);
    await page.close();
  });

  test('a suspended account is refused in the engine’s words until the owner reactivates it', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await signInAs(page, 'Admin / Owner', OWNER_PIN);
    await page.click('#nav-staff');
    const v = page.locator('#view-staff');
    // The owner's own account offers no suspension.
    assert.equal(await v.locator('.staff-user[data-id=usr-admin] [name=suspend-user]').isVisible(), false);
    const row = () => v.locator('.staff-user', { hasText: 'Mary Wanjiru' });
    await row().locator('[name=suspend-user]').click();
    await page.locator('dialog.confirm').getByRole('button', { name: 'Suspend' }).click();
    await row().locator('.pill', { hasText: 'Suspended' }).waitFor();
    await page.locator('#session-slot [name=sign-out]').click();

    // The PIN pad offers only active accounts; the engine refuses the
    // suspended one in its own words.
    await page.locator('#signin [role=radio]', { hasText: 'Admin / Owner' }).waitFor();
    assert.equal(await page.locator('#signin [role=radio]', { hasText: 'Mary Wanjiru' }).count(), 0);
    const refused = await post(engine, '/api/orvane/rbac/login', { userId: 'mary', pin: CASHIER_PIN });
    assert.equal(refused.error, 'This staff account is currently suspended. Contact your administrator.');

    await signInAs(page, 'Admin / Owner', OWNER_PIN);
    await page.click('#nav-staff');
    await row().locator('[name=reactivate-user]').click();
    await row().locator('.pill', { hasText: 'Active' }).waitFor();
    await page.locator('#session-slot [name=lock]').click();
    await signInAs(page, 'Mary Wanjiru', CASHIER_PIN);
    await page.locator('#session-slot .session-name', { hasText: 'Mary Wanjiru' }).waitFor();
    await page.close();
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
