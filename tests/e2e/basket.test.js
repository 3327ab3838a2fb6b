// The basket at the counter and the catalogue's upkeep, driven through the
// page in Chromium against the real engine: a scanner session (several
// scans, a repeated scan raising the quantity, Enter to pay), the change for
// the cash tendered shown large, a sold-out item that asks first, and a
// delivery received in the catalogue.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, getJson, launchBrowser, openInterface, post, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  // The shop's own details, so the first-day guide stays closed.
  await post(engine, '/api/settings', { shopName: 'Duka la Baraka', kraPin: 'P051234567Q', tillPaybill: 'Till 552211', phoneEmail: '0712 345 678' });
  for (const p of [
    { name: 'Sugar 1kg', unitPrice: 180, stockQty: 10, barcodes: ['6161101600019'] },
    { name: 'Bread', unitPrice: 60, stockQty: 5, lowStockLevel: 6, barcodes: ['5000112637922'] },
    { name: 'Milk 500ml', unitPrice: 65, taxRate: 0 },
    { name: 'Matches', unitPrice: 5, stockQty: 0, lowStockLevel: 3 },
  ]) {
    assert.equal((await post(engine, '/api/product', p)).ok, true, p.name);
  }
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  await page.locator('#shop-name').filter({ hasText: 'Duka la Baraka' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

const v = () => page.locator('#view-counter');
const focusedName = () => page.evaluate(() => document.activeElement && document.activeElement.getAttribute('name'));

async function scan(code) {
  await page.keyboard.type(code, { delay: 0 });
  await page.keyboard.press('Enter');
}

describe('the basket', () => {
  test('a scanner session: several scans, a repeated scan, Enter to pay, the change shown large', async () => {
    await page.click('#nav-counter');
    await v().waitFor({ state: 'visible' });
    await v().locator('[data-mode=Cash]').click();
    await v().locator('[name=item-search]').focus();
    await scan('6161101600019');
    await v().locator('.chip', { hasText: 'Sugar 1kg' }).waitFor();
    await scan('5000112637922');
    await scan('6161101600019'); // the same sugar again
    await scan('itm-0003'); // milk by its item code
    await v().locator('.chip', { hasText: 'Milk 500ml' }).waitFor();
    assert.equal(await focusedName(), 'item-search', 'the focus stays ready for the next scan');
    assert.equal(await v().locator('.chip').count(), 3, 'one line per item');
    assert.equal(await v().locator('.chip', { hasText: 'Sugar 1kg' }).locator('.chip-qty').getAttribute('data-qty'), '2');
    assert.match(await v().locator('.chip', { hasText: 'Bread' }).innerText(), /only 5 left/);
    assert.equal(await v().locator('[name=amount]').inputValue(), '485.00', '2 x 180 + 60 + 65');

    await page.keyboard.press('Enter'); // nothing more to scan: on to the cash
    assert.equal(await focusedName(), 'cash-tendered');
    await page.keyboard.type('500');
    const change = v().locator('#change-due');
    await change.filter({ hasText: 'KES 15.00' }).waitFor();
    assert.match(await change.innerText(), /change/i);
    const size = await change.locator('.change-amount').evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    assert.ok(size >= 30, `the change is large (${size}px)`);

    await page.keyboard.press('Enter'); // pays
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    const paper = await sheet.locator('.jr-paper').innerText();
    for (const row of ['2 x Sugar 1kg (@ 180.00)', '1 x Bread (@ 60.00)', '1 x Milk 500ml (@ 65.00)']) assert.ok(paper.includes(row), row);
    assert.match(paper, /Cash Tendered:\s*KES 500\.00/);
    assert.match(paper, /Change Given:\s*KES 15\.00/);
    await page.keyboard.press('Escape');
    await page.locator('dialog.sheet').waitFor({ state: 'detached' });
    await v().locator('#change-due', { hasText: 'KES 15.00' }).waitFor();

    const state = await getJson(engine, '/api/state');
    assert.equal(state.sales[0].itemsSummary, '2 x Sugar 1kg (@ 180.00), 1 x Bread (@ 60.00), 1 x Milk 500ml (@ 65.00)');
    assert.equal(state.sales[0].cashKES, 485);
    const stock = Object.fromEntries(state.products.map((p) => [p.name, p.stockQty]));
    assert.deepEqual([stock['Sugar 1kg'], stock.Bread, stock['Milk 500ml']], [8, 4, 0]);
  });

  test('a counted item that has run out asks before it is sold', async () => {
    await v().locator('[name=item-search]').fill('Matches');
    await v().locator('.combo-menu li', { hasText: 'SOLD OUT' }).waitFor();
    page.once('dialog', (d) => d.dismiss());
    await v().locator('[name=item-search]').press('Enter');
    assert.equal(await v().locator('.chip').count(), 0, 'refused at the warning');
    await v().locator('[name=item-search]').fill('Matches');
    await v().locator('.combo-menu li', { hasText: 'SOLD OUT' }).waitFor();
    page.once('dialog', (d) => d.accept());
    await v().locator('[name=item-search]').press('Enter');
    await v().locator('.chip', { hasText: 'Matches' }).waitFor();
    await v().locator('[name=clear-sale]').click();
  });

  test('a delivery received in the catalogue', async () => {
    await page.click('#nav-catalogue');
    const c = page.locator('#view-catalogue');
    await c.waitFor({ state: 'visible' });
    const bread = c.locator('tr[data-code=ITM-0002]');
    assert.match(await bread.innerText(), /4 · low/);
    await bread.locator('[name=edit-product]').click();
    await c.locator('[name=restock-qty]').fill('24');
    await c.locator('[name=restock-note]').fill('Supplier delivery 17');
    await c.locator('[name=restock]').click();
    await bread.filter({ hasText: '28' }).waitFor();
    assert.doesNotMatch(await bread.innerText(), /low/, 'above its level again');
    const state = await getJson(engine, '/api/state');
    assert.equal(state.products.find((p) => p.name === 'Bread').stockQty, 28);
    assert.deepEqual(pageErrors, []);
  });
});
