// The counter's devices and the help and update screens, with the real
// program: printers found by a scan of a recording print queue, the
// receipt printer chosen once, slips, test pages and the drawer pulse as
// they reach the queue; a help request made while the maker's service is
// down and sent later; display faults reported; a newer version found,
// downloaded, verified and put in place by the restart; the notification
// bell; and each new screen measured with axe at the desk and on a phone.
import assert from 'node:assert/strict';
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, PHONE, axeViolations, getJson, launchBrowser, openInterface, post, shot, startEngine, waitFor } from './harness.js';
import { startRecordingPrintQueue } from './recording_print_queue.js';
import { startStandInService } from './stand_in_service.js';

const PRINTERS = [
  { name: 'Receipt_TM20', uri: 'usb://EPSON/TM-T20II?serial=1' },
  { name: 'Office', uri: 'socket://10.0.0.5:9100', isDefault: true },
  { name: 'Old_Laser', uri: 'ipp://10.0.0.9/ipp/print', offline: true },
];
const DRAWER_PULSE = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa, 0x00]);
// What the stand-in service offers as the new version: a small program
// that leaves a mark in its folder when it is started.
const NEW_PROGRAM = '#!/bin/sh\necho started > update-started.txt\n';
// The tests' release key: the program run here ("tendaro-test-updates")
// trusts it beside the maker's own.
const RELEASE_KEY = createPrivateKey(readFileSync(new URL('../suite/fixtures/update_test_key.pem', import.meta.url)));

// A manifest signed as the maker's signing program signs it: the file's
// digest and signature, and the signature of the manifest's signing text.
function signedManifest(members, fileBytes) {
  const m = { app_slug: 'tendaro', os: 'linux64', ...members };
  m.binary_sha256 = createHash('sha256').update(fileBytes).digest('hex');
  m.binary_signature = sign(null, Buffer.from(fileBytes), RELEASE_KEY).toString('base64');
  let text = 'tendaro-update-manifest-v1\n';
  for (const name of ['app_slug', 'os', 'latest_version', 'release_notes', 'binary_update_url', 'binary_sha256']) {
    const value = Buffer.from(String(m[name] ?? ''), 'utf8');
    text += `${name} ${value.length}\n${value.toString('utf8')}\n`;
  }
  m.signature = sign(null, Buffer.from(text, 'utf8'), RELEASE_KEY).toString('base64');
  return m;
}
// Faults thrown on purpose by the fault test.
const PLANTED = /Planted fault/;

let engine;
let queue;
let service;
let browser;
let page;
let ticketsFail = true;
const pageErrors = [];

before(async () => {
  queue = startRecordingPrintQueue(PRINTERS);
  service = await startStandInService();
  service.reply('POST', '/api/suite/support-ticket', () => (ticketsFail ? { status: 500, body: { ok: false, error: 'Service down' } } : { ok: true, ticket_ref: 'TCK-000777' }));
  engine = await startEngine({ program: 'tendaro-test-updates', env: { ...service.env(), ...queue.env() } });
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  await page.locator('#view-counter').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
  if (service) await service.stop();
  if (queue) queue.stop();
  assert.deepEqual(
    pageErrors.filter((e) => !PLANTED.test(e)),
    [],
  );
});

async function open(id) {
  await page.click(`#nav-${id}`);
  await page.locator(`#view-${id}`).waitFor({ state: 'visible' });
}

async function alertText(locator) {
  await locator.locator('.alert-text').waitFor();
  return locator.innerText();
}

// A cash sale through the counter; resolves to the receipt sheet.
async function cashSale(item, amount) {
  await open('counter');
  const v = page.locator('#view-counter');
  await v.locator('[name=clear-sale]').click();
  await v.locator('[data-mode=Cash]').click();
  await v.locator('[name=items-desc]').fill(item);
  await v.locator('[name=amount]').fill(String(amount));
  await v.locator('[name=record-sale]').click();
  const sheet = page.locator('dialog.sheet--receipt');
  await sheet.waitFor();
  return sheet;
}

async function closeSheet() {
  await page.keyboard.press('Escape');
  await page.locator('dialog.sheet--receipt').waitFor({ state: 'detached' });
}

describe('printing and the cash drawer', () => {
  test('a scan lists the printers, and the one chosen for receipts is kept', async () => {
    await open('printing');
    const v = page.locator('#view-printing');
    assert.match(await v.locator('#receipt-printer-name').innerText(), /None chosen/);
    await v.locator('[name=scan-hardware]').click();
    assert.match(await alertText(v.locator('.card').first().locator('.alert')), /Found 3 printers and 0 modems\./);
    const row = (name) => v.locator(`.printer-row[data-printer="${name}"]`);
    assert.match(await row('Office').innerText(), /socket:\/\/10\.0\.0\.5:9100[\s\S]*Ready[\s\S]*Computer default/);
    assert.match(await row('Old_Laser').innerText(), /Offline/);
    await shot(page, 'desktop-printing-scanned');

    await page.getByRole('button', { name: 'Use Receipt_TM20 for receipts' }).click();
    await row('Receipt_TM20').locator('.pill', { hasText: 'Receipt printer' }).waitFor();
    assert.equal(await v.locator('#receipt-printer-name').innerText(), 'Receipt_TM20');
    assert.equal((await getJson(engine, '/api/orvane/info')).integrations.defaultPrinter, 'Receipt_TM20');

    // The engine's test page, to the receipt printer and to one named.
    await v.locator('[name=test-page]').click();
    await waitFor(() => queue.jobs().length === 1);
    await v.getByRole('button', { name: 'Test page on Office' }).click();
    await waitFor(() => queue.jobs().length === 2);
    const [toReceipt, toOffice] = queue.jobs();
    assert.equal(toReceipt.queue, 'Receipt_TM20');
    assert.match(toReceipt.data.toString(), /Printer {5}: Receipt_TM20\r\n-{40}\r\nHardware printer communication verified!\r\n/);
    assert.equal(toOffice.queue, 'Office');
    assert.match(await alertText(v.locator('.card').first().locator('.alert')), /Sent print job cleanly to Office\./);
  });

  test('the slip goes to the receipt printer as text, and a cash sale opens the drawer only when switched on', async () => {
    // Switched off: a cash sale sends nothing to the printer.
    let sheet = await cashSale('Sugar 1kg', 160);
    await closeSheet();
    assert.equal(queue.jobs().length, 2);

    await open('printing');
    await page.locator('#view-printing').getByLabel('Open the drawer when this till records a cash sale').check();
    sheet = await cashSale('Unga 2kg x 2', 380);
    await waitFor(() => queue.jobs().length === 3);
    const drawer = queue.jobs()[2];
    assert.equal(drawer.queue, 'Receipt_TM20');
    assert.ok(drawer.raw, 'the pulse goes to the printer unaltered');
    assert.deepEqual(drawer.data, DRAWER_PULSE);

    // "Print slip" sends the 42-column slip, as the engine made it.
    const direct = sheet.locator('[data-action=print-slip-printer]');
    assert.equal(await direct.innerText(), 'Print slip');
    assert.equal(await direct.evaluate((b) => b === document.activeElement), true);
    await page.keyboard.press('Enter');
    await page.locator('.toast', { hasText: 'Sent print job cleanly to Receipt_TM20.' }).waitFor();
    await waitFor(() => queue.jobs().length === 4);
    const slip = queue.jobs()[3];
    const state = await getJson(engine, '/api/state');
    assert.equal(slip.queue, 'Receipt_TM20');
    assert.equal(slip.raw, false);
    assert.match(slip.title, new RegExp(`^Receipt slip ${state.sales[0].saleNo}$`));
    assert.equal(slip.data.toString(), `${state.latestThermal.trim()}\r\n`);
    assert.match(slip.data.toString(), /Unga 2kg x 2 {6,}380\.00/);
    for (const line of slip.data.toString().split('\r\n')) assert.ok([...line].length <= 42, `a slip line is wider than 42 columns: ${line}`);

    // The browser's print dialog is still there for the slip.
    await sheet.locator('[data-action=print-slip]').click();
    assert.ok((await page.locator('#print-frame').getAttribute('srcdoc')).includes('@page{size:80mm auto'));
    await shot(page, 'desktop-receipt-print-slip');
    await closeSheet();
  });

  test('a refused job shows the print system\u2019s own words', async () => {
    queue.refuse('lp: The printer or class does not exist.');
    try {
      await open('printing');
      const v = page.locator('#view-printing');
      await v.locator('[name=open-drawer]').click();
      const alert = v.locator('.card', { hasText: 'Test page and cash drawer' }).locator('.alert');
      assert.match(await alertText(alert), /Printer spooler could not dispatch job \(lp: The printer or class does not exist\.\)\. Check that a printer is connected and online\./);
      await shot(page, 'desktop-printing-refused');
    } finally {
      queue.refuse(null);
    }
  });
});

describe('help and about', () => {
  test('a help request made while the service is down is kept, then sent in the background', async () => {
    await open('support');
    const v = page.locator('#view-support');
    const result = v.locator('#ticket-result');
    // Without a way to answer, nothing is sent or kept.
    await v.locator('[name=ticket-name]').fill('Achieng Otieno');
    await v.locator('[name=ticket-message]').fill('The drawer does not open on cash sales.');
    await v.locator('[name=send-ticket]').click();
    assert.match(await alertText(result), /Please include your email or WhatsApp phone so we can reply\./);
    assert.equal(service.received('/api/suite/support-ticket').length, 0);

    await v.locator('[name=ticket-phone]').fill('0712 345 678');
    await v.locator('[name=ticket-subject]').fill('Cash drawer');
    await v.locator('[name=send-ticket]').click();
    await result.locator('.alert-title', { hasText: 'Saved on this computer' }).waitFor();
    const ref = (await result.innerText()).match(/TCK-LOCAL-\d{6}/);
    assert.ok(ref, await result.innerText());
    const row = v.locator(`.ticket-row[data-ref="${ref[0]}"]`);
    assert.match(await row.innerText(), /Cash drawer[\s\S]*Waiting to send/);
    assert.equal(service.received('/api/suite/support-ticket').length, 1);
    await shot(page, 'desktop-support-offline');

    // The service is back: the waiting request goes, as it was kept.
    ticketsFail = false;
    await v.locator('[name=resend-tickets]').click();
    await row.locator('.pill', { hasText: 'Reached the service' }).waitFor({ timeout: 20000 });
    const resent = service.received('/api/suite/support-ticket').at(-1).json;
    assert.equal(resent.ticketRef, ref[0]);
    assert.equal(resent.phone, '0712 345 678');
    assert.equal(resent.message, 'The drawer does not open on cash sales.');
    await v.locator('[name=resend-tickets]').waitFor({ state: 'hidden' });

    // A request made now reaches the service at once, with its reference.
    await v.locator('[name=ticket-message]').fill('How do I add a second till?');
    await v.locator('[name=send-ticket]').click();
    await result.locator('.alert-title', { hasText: 'Request sent' }).waitFor();
    assert.match(await result.innerText(), /Your reference is TCK-000777\./);
    assert.match(await v.locator('.ticket-row[data-ref="TCK-000777"]').innerText(), /Reached the service/);
  });

  test('a request for a new provider travels as a help request', async () => {
    const v = page.locator('#view-support');
    await v.locator('[name=provider-name]').fill('   ');
    await v.locator('[name=send-provider-request]').click();
    assert.match(await alertText(v.locator('#provider-result')), /Enter the provider name you would like us to add\./);
    await v.locator('[name=provider-name]').fill('Onfon Media');
    await v.locator('[name=provider-contact]').fill('0722 000 111');
    await v.locator('[name=send-provider-request]').click();
    await v.locator('#provider-result .alert-title', { hasText: 'Request sent' }).waitFor();
    const sent = service.received('/api/suite/support-ticket').at(-1).json;
    assert.equal(sent.subject, '[PROVIDER REQUEST] SMS: Onfon Media (Kenya)');
    assert.equal(sent.phone, '0722 000 111');
    // The list is drawn again from the engine's reply: wait for it.
    await v.locator('#ticket-list', { hasText: '[PROVIDER REQUEST] SMS: Onfon Media (Kenya)' }).waitFor();
  });

  test('the about card shows the maker and this computer', async () => {
    const info = await getJson(engine, '/api/orvane/info');
    const v = page.locator('#view-support');
    const app = await v.locator('#app-facts').innerText();
    assert.match(app, new RegExp(`Version\\s+${info.version.replace(/\./g, '\\.')}`));
    assert.ok(app.includes(info.machineId));
    assert.equal(await v.locator('#app-facts a', { hasText: info.lanPhoneURL }).getAttribute('href'), info.lanPhoneURL);
    const maker = await v.locator('#maker-facts').innerText();
    assert.match(maker, /Orvane Code Solutions/);
    assert.equal(await v.locator('#maker-facts a', { hasText: info.about.supportEmail }).getAttribute('href'), `mailto:${info.about.supportEmail}`);
  });

  test('the app icon is a PNG, served for both icon addresses and linked by the page', async () => {
    const file = readFileSync(new URL('../../ui/app-icon.png', import.meta.url));
    for (const path of ['/app-icon.png', '/favicon.ico']) {
      const r = await fetch(`${engine.url}${path}`);
      assert.equal(r.status, 200);
      assert.equal(r.headers.get('content-type'), 'image/png');
      assert.ok(Buffer.from(await r.arrayBuffer()).equals(file), path);
    }
    assert.equal(file.readUInt32BE(16), 256);
    assert.equal(file.readUInt32BE(20), 256);
    assert.equal(await page.locator('link[rel=apple-touch-icon]').getAttribute('href'), '/app-icon.png');
    assert.equal(await page.locator('link[rel=icon][type="image/png"]').getAttribute('href'), '/app-icon.png');
  });

  test('faults of the page are reported, a few a minute at most', async () => {
    const before = service.received('/api/suite/error-report').length;
    await page.evaluate(() => {
      for (let i = 1; i <= 5; i++) setTimeout(() => { throw new Error(`Planted fault ${i}`); });
    });
    const faults = page.locator('#view-support #fault-list');
    await faults.locator('.keyed-row').nth(2).locator('.pill', { hasText: 'Reported' }).waitFor();
    await page.waitForTimeout(500);
    assert.equal(await faults.locator('.keyed-row').count(), 3);
    const sent = service.received('/api/suite/error-report').slice(before);
    // (The engine passes them on as they come, not always in order.)
    assert.deepEqual(sent.map((r) => r.json.error_message).sort(), ['Uncaught Error: Planted fault 1', 'Uncaught Error: Planted fault 2', 'Uncaught Error: Planted fault 3']);
    assert.match(sent[0].json.error_stack, /Planted fault/);
    assert.equal(sent[0].json.section, 'window (support)');
    await shot(page, 'desktop-support');
  });
});

describe('updates and the bell', () => {
  test('a newer version is found, downloaded and verified, and the bell and the navigation say so', async () => {
    await open('updates');
    const v = page.locator('#view-updates');
    assert.equal(await v.locator('#update-current').innerText(), '1.2.0');
    assert.equal(await v.locator('[name=restart-update]').isVisible(), false);

    // First an unsigned offer: refused, and the screen says why.
    const unsigned = {
      latest_version: '1.3.0',
      release_notes: 'Slips print straight to the receipt printer.\nThe drawer opens on cash sales.',
      binary_update_url: `${service.base}/downloads/tendaro-1.3.0.bin`,
    };
    service.reply('GET', '/api/suite/tendaro/update-manifest', { ...unsigned, binary_sha256: createHash('sha256').update(NEW_PROGRAM).digest('hex') });
    await v.locator('[name=check-update]').click();
    await v.locator('#update-state', { hasText: 'The update was refused: the release is not signed.' }).waitFor({ timeout: 25000 });
    assert.equal(await v.locator('[name=restart-update]').isVisible(), false);
    await waitFor(async () => (await page.locator('.toast', { hasText: /^Checking/ }).count()) === 0, 8000);

    service.reply('GET', '/api/suite/tendaro/update-manifest', signedManifest(unsigned, NEW_PROGRAM));
    service.reply('GET', '/downloads/tendaro-1.3.0.bin', { status: 200, body: NEW_PROGRAM });
    await v.locator('[name=check-update]').click();
    await page.locator('.toast', { hasText: /^Checking 127\.0\.0\.1:\d+ for latest updates in background\.\.\.$/ }).waitFor();
    await v.locator('[name=restart-update]').waitFor({ timeout: 25000 });
    assert.equal(await v.locator('#update-latest').innerText(), '1.3.0');
    assert.match(await v.locator('#update-status').innerText(), /Ready to install/);
    assert.match(await v.locator('#update-state').innerText(), /Version 1\.3\.0 is downloaded and verified\./);
    assert.equal(await v.locator('#release-notes').innerText(), 'Slips print straight to the receipt printer.\nThe drawer opens on cash sales.');
    assert.equal(await page.locator('#nav-count-updates').innerText(), '1');
    await shot(page, 'desktop-updates-ready');

    // The bell: the count of what is new, the list beside it, closed by
    // Escape (back to the bell) or by a click elsewhere.
    const bell = page.locator('#bell-button');
    const panel = page.locator('#bell-panel');
    await waitFor(async () => (await bell.getAttribute('aria-label')) === 'Notifications, 1 new');
    assert.equal(await bell.locator('.bell-count').innerText(), '1');
    await bell.click();
    await panel.waitFor();
    assert.equal(await bell.getAttribute('aria-expanded'), 'true');
    assert.match(await panel.locator('.bell-item.is-new').innerText(), /Update Ready \(v1\.3\.0\)\s+Verified update downloaded in background\. Restart anytime to apply\./);
    // (A toast of the checks, fading out, is not what is measured here.)
    await waitFor(async () => (await page.locator('.toast').count()) === 0, 8000);
    assert.deepEqual(await axeViolations(page), []);
    await shot(page, 'desktop-bell-open');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'hidden' });
    assert.equal(await bell.evaluate((b) => b === document.activeElement), true);
    assert.equal(await bell.getAttribute('aria-label'), 'Notifications');
    assert.equal(await bell.locator('.bell-count').isVisible(), false);
    await bell.click();
    await panel.waitFor();
    await page.locator('#view-updates h1').click();
    await panel.waitFor({ state: 'hidden' });
    assert.equal(await bell.getAttribute('aria-expanded'), 'false');
  });
});

describe('accessibility and the phone layout of the new screens', () => {
  const SCREENS = [
    ['printing', '#view-printing .printer-row'],
    ['support', '#view-support .ticket-row'],
    ['updates', '#view-updates [name=restart-update]'],
  ];
  for (const [size, options] of [
    ['desktop', { viewport: DESKTOP }],
    ['phone', { viewport: PHONE, isMobile: true, hasTouch: true }],
  ]) {
    test(`no serious axe finding and no sideways scrolling, ${size}`, async () => {
      const p = await openInterface(browser, engine, options, pageErrors);
      try {
        await p.locator('#view-counter').waitFor();
        const found = [];
        for (const [id, ready] of SCREENS) {
          await p.click(`#nav-${id}`);
          await p.locator(`#view-${id}`).waitFor({ state: 'visible' });
          await p.locator(ready).first().waitFor();
          if (id === 'printing') await p.locator('#view-printing [name=scan-hardware]').click();
          await p.waitForTimeout(300);
          for (const f of await axeViolations(p)) found.push(`${id}: ${f}`);
          const width = await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          if (size === 'phone') assert.ok(width <= 1, `${id} scrolls sideways by ${width}px on a phone`);
          await shot(p, `${size}-${id}`);
        }
        await p.locator('#bell-button').click();
        await p.locator('#bell-panel').waitFor();
        for (const f of await axeViolations(p)) found.push(`bell: ${f}`);
        if (size === 'phone') assert.ok((await p.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)) <= 1, 'the open bell scrolls sideways');
        await shot(p, `${size}-bell`);
        assert.deepEqual(found, [], found.join('\n'));
      } finally {
        await p.close();
      }
    });
  }
});

describe('restart to update', () => {
  test('after a confirmation the program ends and the new version is put in place and started', async () => {
    await open('updates');
    const v = page.locator('#view-updates');
    await v.locator('[name=restart-update]').click();
    const dialog = page.locator('dialog.confirm');
    await dialog.waitFor();
    assert.match(await dialog.innerText(), /puts version 1\.3\.0 in place/);
    await shot(page, 'desktop-updates-confirm');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(existsSync(join(engine.folder, 'tendaro.bak')), false);

    await v.locator('[name=restart-update]').click();
    await page.locator('dialog.confirm').getByRole('button', { name: 'Restart now' }).click();
    await v.locator('#update-state', { hasText: 'Tendaro is restarting with the new version.' }).waitFor();
    await waitFor(() => existsSync(join(engine.folder, 'update-started.txt')), 20000, 200);
    assert.ok(existsSync(join(engine.folder, 'tendaro.bak')));
    assert.equal(readFileSync(join(engine.folder, 'tendaro'), 'utf8'), NEW_PROGRAM);
  });
});

describe('what each staff role is offered', () => {
  // A program of its own: staff access stays on once turned on.
  let staffEngine;
  let staffQueue;
  before(async () => {
    staffQueue = startRecordingPrintQueue(PRINTERS);
    staffEngine = await startEngine({ env: staffQueue.env() });
    await post(staffEngine, '/api/orvane/integrations', { defaultPrinter: 'Receipt_TM20' });
    const staff = (id, name, username, roleId, pin) => ({ id, name, username, roleId, active: true, pin });
    const saved = await post(staffEngine, '/api/orvane/rbac/save', {
      enabled: true,
      users: [
        staff('usr-admin', 'Owner', 'admin', 'admin', '1234'),
        staff('usr-kamau', 'Kamau', 'kamau', 'manager', '4444'),
        staff('usr-mary', 'Mary', 'mary', 'cashier', '2222'),
        staff('usr-ann', 'Ann', 'ann', 'accountant', '3333'),
      ],
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
  });
  after(async () => {
    if (staffEngine) await staffEngine.stop();
    if (staffQueue) staffQueue.stop();
  });

  async function signedIn(user, pin) {
    const reply = await post(staffEngine, '/api/orvane/rbac/login', { userId: user, pin });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const p = await browser.newPage({ viewport: DESKTOP });
    p.setDefaultTimeout(10000);
    p.on('pageerror', (e) => pageErrors.push(e.message));
    await p.addInitScript((token) => sessionStorage.setItem('orvane.staffToken', token), reply.token);
    await p.goto(`${staffEngine.url}/`);
    await p.locator('.nav-link').first().waitFor();
    return p;
  }

  const CASES = [
    // user, pin, screens seen, may choose the printer and set the drawer switch, help form shown
    ['admin', '1234', { printing: true, support: true, updates: true }, true, true],
    ['kamau', '4444', { printing: true, support: true, updates: true }, false, true],
    ['mary', '2222', { printing: true, support: false, updates: false }, false, false],
    ['ann', '3333', { printing: false, support: true, updates: false }, false, false],
  ];
  for (const [user, pin, screens, owner, helpForm] of CASES) {
    test(`${user}: the screens and actions of the role`, async () => {
      const p = await signedIn(user, pin);
      try {
        for (const [id, seen] of Object.entries(screens)) assert.equal(await p.locator(`#nav-${id}`).count(), seen ? 1 : 0, `${user} ${seen ? 'misses' : 'sees'} ${id}`);
        if (screens.printing) {
          await p.click('#nav-printing');
          const v = p.locator('#view-printing');
          await v.locator('[name=scan-hardware]').click();
          await v.locator('.printer-row[data-printer=Office]').waitFor();
          assert.equal(await v.locator('[name=use-printer]').count(), owner ? 2 : 0);
          assert.equal(await v.locator('[name=drawer-on-cash-sale]').isDisabled(), !owner);
          const jobs = staffQueue.jobs().length;
          await v.locator('[name=test-page]').click();
          await waitFor(() => staffQueue.jobs().length === jobs + 1);
          assert.equal(staffQueue.jobs().at(-1).queue, 'Receipt_TM20');
        }
        if (screens.support) {
          await p.click('#nav-support');
          const v = p.locator('#view-support');
          await v.locator('#maker-facts dd').first().waitFor();
          assert.equal(await v.locator('[name=send-ticket]').isVisible(), helpForm);
          // Signed in by name, the request carries it.
          if (helpForm) assert.notEqual(await v.locator('[name=ticket-name]').inputValue(), '');
        }
      } finally {
        await p.close();
      }
    });
  }
});
