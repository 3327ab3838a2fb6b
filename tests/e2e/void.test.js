// One payment pays for one sale, driven through the page in Chromium against
// the real engine: a basket paid with a code typed with blanks in lower case,
// the same payment offered again and refused as a reuse, and a void from the
// Sales screen that returns the payment, which then pays the corrected sale.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, axeViolations, getJson, launchBrowser, openInterface, post, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  await post(engine, '/api/settings', { shopName: 'Duka la Baraka', kraPin: 'P051234567Q', tillPaybill: 'Till 552211', phoneEmail: '0712 345 678' });
  for (const p of [
    { name: 'Sugar 1kg', unitPrice: 180, stockQty: 10, barcodes: ['6161101600019'] },
    { name: 'Bread', unitPrice: 60, stockQty: 5, barcodes: ['5000112637922'] },
  ]) {
    assert.equal((await post(engine, '/api/product', p)).ok, true, p.name);
  }
  const arrived = await post(engine, '/api/mpesa/incoming', { txCode: 'SLK4H7PQ2X', amountKES: 240, phone: '0712345678', senderName: 'Jane Wanjiku' });
  assert.equal(arrived.ok, true);
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  await page.locator('#shop-name').filter({ hasText: 'Duka la Baraka' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

const counter = () => page.locator('#view-counter');

async function open(view) {
  await page.click(`#nav-${view}`);
  await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
}

async function scan(code) {
  await page.keyboard.type(code, { delay: 0 });
  await page.keyboard.press('Enter');
}

// Sugar and bread in the basket, paid by M-Pesa with the code as typed.
async function sellBasket(typedCode) {
  await open('counter');
  await counter().locator('[data-mode="M-Pesa"]').click();
  await counter().locator('[name=item-search]').focus();
  await scan('6161101600019');
  await counter().locator('.chip', { hasText: 'Sugar 1kg' }).waitFor();
  await scan('5000112637922');
  await counter().locator('.chip', { hasText: 'Bread' }).waitFor();
  await counter().locator('[name=mpesa-code]').focus();
  await page.keyboard.type(typedCode, { delay: 0 });
  await counter().locator('[name=record-sale]').click();
}

async function closeSheet() {
  await page.keyboard.press('Escape');
  await page.locator('dialog.sheet').waitFor({ state: 'detached' });
}

describe('one payment pays for one sale', () => {
  let firstSale = '';

  test('a basket paid with the code typed with blanks in lower case', async () => {
    await sellBasket('slk4 h7pq 2x');
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    firstSale = (await sheet.locator('h2').innerText()).replace('Receipt ', '');
    const paper = await sheet.locator('.jr-paper').innerText();
    assert.match(paper, /SLK4H7PQ2X/);
    assert.match(paper, /VERIFIED & LOCKED/);
    await closeSheet();
    const state = await getJson(engine, '/api/state');
    assert.equal(state.sales[0].mpesaCode, 'SLK4H7PQ2X');
    assert.equal(state.kpis.unclaimedMpesaCount, 0, 'the payment is linked');
  });

  test('the same payment offered again shows the reuse verdict', async () => {
    await sellBasket('SLK4H7PQ2X');
    await page.locator('#verdict[data-status=REUSED]').waitFor();
    assert.equal(await page.locator('#verdict .verdict-title').innerText(), 'STOP! DUPLICATE CODE REUSE BLOCKED');
    assert.match(await page.locator('#verdict .verdict-detail').innerText(), new RegExp(`ALREADY USED on Receipt ${firstSale}`));
    const state = await getJson(engine, '/api/state');
    assert.equal(state.sales.length, 1);
    await counter().locator('[name=clear-sale]').click();
  });

  test('a void from the Sales screen returns the payment, which pays the corrected sale', async () => {
    await open('sales');
    const row = page.locator(`#view-sales tr[data-sale="${firstSale}"]`);
    await row.locator('[name=void-sale]').click();
    const dialog = page.locator('dialog.sheet');
    await dialog.waitFor();
    // No reason: refused in the dialog.
    await dialog.locator('[name=confirm-void]').click();
    await dialog.locator('.alert--error').filter({ hasText: 'Please give the reason' }).waitFor();
    await dialog.locator('[name=void-reason]').fill('Bread was keyed instead of milk');
    await dialog.locator('[name=confirm-void]').click();
    await dialog.locator('.alert--warn').filter({ hasText: 'Press again' }).waitFor();
    assert.deepEqual(await axeViolations(page), [], 'the void dialog');
    await dialog.locator('[name=confirm-void]').click();
    await dialog.waitFor({ state: 'detached' });

    await row.locator('.pill--stop').filter({ hasText: 'Void' }).waitFor();
    assert.match(await row.innerText(), /Bread was keyed instead of milk/);
    assert.equal(await row.locator('[name=void-sale]').count(), 0, 'a void sale cannot be voided again');
    assert.deepEqual(await axeViolations(page), [], 'the sales list with a void sale');

    let state = await getJson(engine, '/api/state');
    assert.equal(state.kpis.saleCount, 0);
    assert.equal(state.kpis.totalSalesKES, 0);
    assert.equal(state.kpis.unclaimedMpesaCount, 1);

    // Its receipt shows VOID.
    await row.locator('button.link').click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('.jr-paper').innerText(), /VOID/);
    await closeSheet();

    // The payment pays the corrected sale.
    await sellBasket('SLK4H7PQ2X');
    const receipt = page.locator('dialog.sheet--receipt');
    await receipt.waitFor();
    const corrected = (await receipt.locator('h2').innerText()).replace('Receipt ', '');
    assert.notEqual(corrected, firstSale);
    assert.match(await receipt.locator('.jr-paper').innerText(), /VERIFIED & LOCKED/);
    await closeSheet();
    state = await getJson(engine, '/api/state');
    assert.equal(state.kpis.saleCount, 1);
    assert.equal(state.kpis.totalSalesKES, 240);
    assert.equal(state.kpis.unclaimedMpesaCount, 0);
    assert.deepEqual(pageErrors, []);
  });
});
