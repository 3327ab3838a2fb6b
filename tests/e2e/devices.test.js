// The counter's devices and the help and update screens, with the real
// program: printers found by a scan of a recording print queue, the
// receipt printer chosen once, slips, test pages and the drawer pulse as
// they reach the queue; a help request made while the maker's service is
// down and sent later; display faults reported; a newer version found,
// downloaded, verified and put in place by the restart; the notification
// bell; and each new screen measured with axe at the desk and on a phone.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, PHONE, axeViolations, getJson, launchBrowser, openInterface, shot, startEngine, waitFor } from './harness.js';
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
  engine = await startEngine({ env: { ...service.env(), ...queue.env() } });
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
    await v.getByRole('button', { name: 'Print a test page on Office' }).click();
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
