// The counter on a phone on the shop's network (390 x 844): the verdict of
// a check lands where the cashier is looking, the receipt fits the screen,
// the tables stack, and the closing report can be read.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PHONE, launchBrowser, openInterface, post, shot, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  // A little history so the lists and the report have rows.
  await post(engine, '/api/mpesa/incoming', { txCode: 'PHN1234ABC', phone: '0700111222', senderName: 'Wambui Njeri', amountKES: 2350 });
  await post(engine, '/api/mpesa/incoming', { txCode: 'PHN5678DEF', phone: '0700333444', senderName: 'Kamau Mwangi', amountKES: 640 });
  await post(engine, '/api/sale', { itemsDesc: 'Unga 2kg x 2', paymentMode: 'Cash', cashKES: 380 });
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: PHONE, isMobile: true, hasTouch: true, deviceScaleFactor: 1 }, pageErrors);
  await page.locator('#view-counter .waiting-row[data-code=PHN1234ABC]').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

// True when the element's box lies inside the visible screen.
async function onScreen(locator) {
  const box = await locator.boundingBox();
  return box !== null && box.y >= 0 && box.y + Math.min(box.height, 120) <= PHONE.height;
}

describe('on a phone', () => {
  test('the page fits the width: nothing scrolls sideways', async () => {
    await shot(page, 'phone-counter');
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width, `page is ${width}px wide`);
  });

  test('a fake code shows red right under the code field', async () => {
    const code = page.locator('#view-counter [name=mpesa-code]');
    await code.fill('NOTREAL999');
    await code.press('Enter');
    const v = page.locator('#verdict[data-status=MISSING]');
    await v.waitFor();
    assert.ok(await onScreen(v), 'the verdict is on screen');
    assert.equal(await v.locator('.verdict-title').innerText(), 'DANGER! CODE NOT FOUND IN M-PESA');
    await shot(page, 'phone-counter-missing');
  });

  test('a sale against a waiting payment shows a receipt that fits', async () => {
    await page.locator('#view-counter [name=clear-sale]').click();
    await page.locator('#view-counter .waiting-row[data-code=PHN1234ABC]').getByRole('button', { name: 'Use' }).click();
    await page.locator('#verdict[data-status=VERIFIED]').waitFor();
    await page.locator('#view-counter [name=items-desc]').fill('Paint 4L white');
    await page.locator('#view-counter [name=record-sale]').click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    await sheet.locator('.jr-paper').waitFor();
    const box = await sheet.boundingBox();
    assert.ok(box.width <= PHONE.width && box.x >= 0, 'the receipt sheet fits the screen');
    assert.match(await sheet.locator('.jr-paper').innerText(), /VERIFIED & LOCKED/);
    await shot(page, 'phone-receipt');
    await sheet.getByRole('button', { name: '80 mm slip' }).click();
    await shot(page, 'phone-receipt-slip');
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
  });

  test('lists stack as cards with their labels', async () => {
    await page.click('#nav-sales');
    const row = page.locator('#view-sales tbody tr').first();
    await row.waitFor();
    const display = await row.evaluate((tr) => getComputedStyle(tr).display);
    assert.equal(display, 'block');
    const label = await row.locator('td').nth(1).evaluate((td) => getComputedStyle(td, '::before').content);
    assert.equal(label, '"Time"');
    await shot(page, 'phone-sales');
  });

  test('the closing report reads on the phone', async () => {
    await page.click('#nav-reports');
    await page.locator('#view-reports .jr-paper', { hasText: 'DAILY CLOSING' }).waitFor();
    await shot(page, 'phone-report');
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width, `page is ${width}px wide`);
  });

  test('no view scrolls sideways', async () => {
    for (const view of ['counter', 'inbox', 'sales', 'etims', 'fraud', 'catalogue', 'credit', 'returns', 'reports', 'settings']) {
      await page.click(`#nav-${view}`);
      await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
      await page.waitForTimeout(150);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= PHONE.width, `${view} is ${width}px wide`);
    }
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
