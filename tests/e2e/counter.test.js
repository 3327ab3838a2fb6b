// A cashier's shift, driven through the page in Chromium against the real
// engine: confirmations, code checks (green, red, amber), sales with their
// receipts, a catalogue sale, the credit limit shield, settings with a
// preset, and the closing reports. Each step asserts on what the page shows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, getJson, launchBrowser, openInterface, post, shot, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  await page.locator('#shop-name').filter({ hasText: 'Our Shop / Business' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

async function open(view) {
  await page.click(`#nav-${view}`);
  await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
}

const verdict = () => page.locator('#verdict');

async function checkCode(code, amount) {
  await open('counter');
  const form = page.locator('#view-counter');
  await form.locator('[name=amount]').fill(amount === undefined ? '' : String(amount));
  await form.locator('[name=mpesa-code]').fill(code);
  await form.locator('[name=mpesa-code]').press('Enter');
}

async function closeSheet() {
  await page.keyboard.press('Escape');
  await page.locator('dialog.sheet').waitFor({ state: 'detached' });
}

describe('the counter', () => {
  let saleNo = '';

  test('a confirmation typed by hand appears in the inbox and beside the counter', async () => {
    await open('inbox');
    const v = page.locator('#view-inbox');
    await v.locator('[name=tx-code]').fill('qjk4ty7zpa');
    await v.locator('[name=tx-amount]').fill('1,500');
    await v.locator('[name=tx-phone]').fill('0712345678');
    await v.locator('[name=tx-sender]').fill('Jane Wanjiku');
    await v.locator('[name=record-confirmation]').click();
    const row = v.locator('tr[data-code=QJK4TY7ZPA]');
    await row.waitFor();
    assert.match(await row.innerText(), /Jane Wanjiku/);
    assert.match(await row.innerText(), /1,500\.00/);
    assert.match(await row.innerText(), /Unclaimed/);

    // The same code again is a duplicate, said in the form.
    await v.locator('[name=tx-code]').fill('QJK4TY7ZPA');
    await v.locator('[name=tx-amount]').fill('1500');
    await v.locator('[name=record-confirmation]').click();
    const alert = v.locator('.alert--warn');
    await alert.waitFor();
    assert.match(await alert.innerText(), /M-Pesa code QJK4TY7ZPA is already recorded in your M-Pesa confirmations\./);

    await open('counter');
    await page.locator('#view-counter .waiting-row[data-code=QJK4TY7ZPA]').waitFor();
  });

  test('its code checks green, with the sender and the amount', async () => {
    await checkCode('  qjk4ty7zpa ', 1500);
    await page.locator('#verdict[data-status=VERIFIED]').waitFor();
    assert.match(await verdict().getAttribute('class'), /verdict--ok/);
    assert.equal(await verdict().locator('.verdict-title').innerText(), 'VERIFIED GENUINE M-PESA PAYMENT');
    assert.match(await verdict().locator('.verdict-detail').innerText(), /^Confirmed KES 1,500\.00 from Jane Wanjiku \(\+\d+\)\. Safe to issue receipt & release goods\.$/);
    await shot(page, 'desktop-counter-verified');
  });

  test('selling with it shows the receipt, verified and locked', async () => {
    const v = page.locator('#view-counter');
    await v.locator('[name=items-desc]').fill('Maize flour 2kg x 6');
    await v.locator('[name=customer]').fill('Jane Wanjiku');
    await v.locator('[name=record-sale]').click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    const heading = await sheet.locator('h2').innerText();
    assert.match(heading, /^Receipt \S+$/);
    saleNo = heading.replace('Receipt ', '');
    assert.match(await sheet.locator('.sheet-sub').innerText(), /Total KES 1,500\.00/);
    const receipt = sheet.locator('.receipt-view .jr-paper');
    await receipt.waitFor();
    const text = await receipt.innerText();
    assert.match(text, /VERIFIED & LOCKED/);
    assert.match(text, /QJK4TY7ZPA/);
    assert.match(text, /Maize flour 2kg x 6/);
    assert.ok(text.includes(saleNo));
    await shot(page, 'desktop-receipt');

    // The 80 mm slip, and the A4 print page.
    await sheet.getByRole('button', { name: '80 mm slip' }).click();
    const slip = await sheet.locator('.slip-view').innerText();
    assert.match(slip, /M-Pesa Guard\s+: VERIFIED & LOCKED/);
    await shot(page, 'desktop-receipt-slip');
    await sheet.locator('[data-action=print-a4]').click();
    const printed = await page.locator('#print-frame').getAttribute('srcdoc');
    assert.ok(printed.startsWith('<!doctype html><html><head><meta charset="utf-8">'));
    assert.ok(printed.includes('@page{size:A4;margin:14mm}'));
    assert.ok(printed.includes(saleNo));
    await sheet.locator('[data-action=print-slip]').click();
    const slipPage = await page.locator('#print-frame').getAttribute('srcdoc');
    assert.ok(slipPage.includes('@page{size:80mm auto'));
    assert.ok(slipPage.includes('VERIFIED &amp; LOCKED'));
    await closeSheet();

    // The verdict panel and the inbox follow.
    assert.match(await verdict().innerText(), new RegExp(`Receipt ${saleNo} · KES 1,500\\.00`));
    await open('inbox');
    const row = page.locator('#view-inbox tr[data-code=QJK4TY7ZPA]');
    await row.filter({ hasText: 'Linked' }).waitFor();
    assert.match(await row.innerText(), new RegExp(saleNo));
  });

  test('the same code again is blocked in red and the sale is refused', async () => {
    await checkCode('QJK4TY7ZPA', 1500);
    await page.locator('#verdict[data-status=REUSED]').waitFor();
    assert.match(await verdict().getAttribute('class'), /verdict--stop/);
    assert.equal(await verdict().locator('.verdict-title').innerText(), 'STOP! DUPLICATE CODE REUSE BLOCKED');
    assert.match(await verdict().locator('.verdict-detail').innerText(), new RegExp(`Code QJK4TY7ZPA was ALREADY USED on Receipt ${saleNo} \\(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\)\\. Do NOT release goods twice!`));
    await shot(page, 'desktop-counter-reused');

    const v = page.locator('#view-counter');
    await v.locator('[name=items-desc]').fill('Maize flour 2kg x 6');
    await v.locator('[name=record-sale]').click();
    const alert = v.locator('.sale-form .alert--error');
    await alert.waitFor();
    assert.match(await alert.innerText(), /Sale not recorded: STOP! DUPLICATE CODE REUSE BLOCKED/);
    assert.equal(await page.locator('dialog.sheet').count(), 0);
    const state = await getJson(engine, '/api/state');
    assert.equal(state.kpis.saleCount, 1);
  });

  test('a code that never reached the till is blocked in red', async () => {
    await page.click('#view-counter [name=clear-sale]');
    await checkCode('FAKE123XYZ', 700);
    await page.locator('#verdict[data-status=MISSING]').waitFor();
    assert.match(await verdict().getAttribute('class'), /verdict--stop/);
    assert.equal(await verdict().locator('.verdict-title').innerText(), 'DANGER! CODE NOT FOUND IN M-PESA');
    assert.equal(
      await verdict().locator('.verdict-detail').innerText(),
      'Code FAKE123XYZ has NOT arrived on your Shop Till/Paybill. Beware of fake SMS messages!',
    );
    await shot(page, 'desktop-counter-missing');
  });

  test('a short payment shows amber with the shortfall', async () => {
    const added = await post(engine, '/api/mpesa/incoming', { txCode: 'SHRT55KLMN', phone: '0722000111', senderName: 'Otieno Brian', amountKES: 800 });
    assert.equal(added.ok, true);
    await page.click('#view-counter [name=clear-sale]');
    await checkCode('SHRT55KLMN', 1000);
    await page.locator('#verdict[data-status=SHORT]').waitFor();
    assert.match(await verdict().getAttribute('class'), /verdict--warn/);
    assert.equal(await verdict().locator('.verdict-title').innerText(), 'WARNING! CUSTOMER SENT LESS MONEY');
    assert.match(await verdict().locator('.verdict-detail').innerText(), /^M-Pesa received KES 800\.00 from Otieno Brian \(\+\d+\), which is SHORT by KES 200\.00!$/);
    assert.match(await verdict().innerText(), /On record: KES 800\.00/);
    await shot(page, 'desktop-counter-short');

    // Changing the amount makes the verdict stale until checked again.
    await page.fill('#view-counter [name=amount]', '800');
    await page.locator('#verdict.is-stale').waitFor();
    await page.press('#view-counter [name=mpesa-code]', 'Enter');
    await page.locator('#verdict[data-status=VERIFIED]:not(.is-stale)').waitFor();
  });

  test('a confirmation pushed by M-Pesa appears without a click', async () => {
    await page.click('#view-counter [name=clear-sale]');
    const reply = await post(engine, '/api/mpesa/incoming', {
      TransID: 'PUSH8899QQ',
      TransAmount: '250.00',
      MSISDN: '254733444555',
      FirstName: 'Akinyi',
    });
    assert.equal(reply.ok, true);
    const row = page.locator('#view-counter .waiting-row[data-code=PUSH8899QQ]');
    await row.waitFor({ timeout: 10000 });
    assert.match(await row.innerText(), /Akinyi/);
    // "Use" fills the counter and checks the code at once.
    await row.getByRole('button', { name: 'Use' }).click();
    await page.locator('#verdict[data-status=VERIFIED]').waitFor();
    assert.equal(await page.inputValue('#view-counter [name=mpesa-code]'), 'PUSH8899QQ');
    assert.equal(await page.inputValue('#view-counter [name=amount]'), '250.00');
  });

  test('a cash sale records without a code', async () => {
    await page.click('#view-counter [name=clear-sale]');
    const v = page.locator('#view-counter');
    await v.locator('[data-mode=Cash]').click();
    assert.equal(await v.locator('.mpesa-block').isVisible(), false);
    await v.locator('[name=item-search]').fill('Soda 500ml');
    await v.locator('[name=item-search]').press('Enter');
    assert.equal(await v.locator('[name=items-desc]').inputValue(), 'Soda 500ml');
    await v.locator('[name=amount]').fill('120');
    await v.locator('[name=amount]').press('Control+Enter');
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    const text = await sheet.locator('.jr-paper').innerText();
    assert.match(text, /CASH COUNTER SALE/);
    assert.match(text, /Soda 500ml/);
    assert.match(await sheet.locator('.sheet-sub').innerText(), /KES 120\.00/);
    await closeSheet();
  });

  test('a catalogue item sells at its price and its stock goes down', async () => {
    await open('catalogue');
    const c = page.locator('#view-catalogue');
    await c.locator('[name=product-name]').fill('Cement 50kg');
    await c.locator('[name=product-category]').fill('Building');
    await c.locator('[name=product-price]').fill('850');
    await c.locator('[name=product-stock]').fill('10');
    await c.locator('[name=add-product]').click();
    const row = c.locator('tr', { hasText: 'Cement 50kg' });
    await row.waitFor();
    assert.match(await row.innerText(), /850\.00/);

    await row.getByRole('button', { name: 'Sell' }).click();
    const v = page.locator('#view-counter');
    await v.locator('.chip', { hasText: 'Cement 50kg' }).waitFor();
    await v.locator('[name=qty]').fill('2');
    assert.equal(await v.locator('[name=amount]').inputValue(), '1700.00');
    await v.locator('[data-mode=Cash]').click();
    await v.locator('[name=record-sale]').click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('.jr-paper').innerText(), /2 x Cement 50kg \(@ 850\.00\)/);
    await closeSheet();

    await open('catalogue');
    await c.locator('tr', { hasText: 'Cement 50kg' }).locator('td[data-label=Stock]', { hasText: /^8$/ }).waitFor();

    // The search finds it by name at the counter too.
    await open('counter');
    await v.locator('[name=item-search]').fill('cem');
    await v.locator('.combo-menu li', { hasText: 'Cement 50kg' }).waitFor();
    await v.locator('[name=item-search]').press('Enter');
    await v.locator('.chip', { hasText: 'Cement 50kg' }).waitFor();
    assert.equal(await v.locator('[name=amount]').inputValue(), '850.00');
    await page.click('#view-counter [name=clear-sale]');
  });

  test('sales list the receipts with their status, and one opens again', async () => {
    await open('sales');
    const row = page.locator(`#view-sales tr[data-sale="${saleNo}"]`);
    await row.waitFor();
    assert.match(await row.innerText(), /Verified & locked/);
    await row.getByRole('button', { name: saleNo }).click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('.jr-paper').innerText(), /QJK4TY7ZPA/);
    await closeSheet();
  });

  test('a credit sale past the limit shows the shield message', async () => {
    await open('credit');
    const v = page.locator('#view-credit');
    await v.locator('[name=credit-name]').fill('Peter Otieno');
    await v.locator('[name=credit-phone]').fill('0711222333');
    await v.locator('[name=credit-limit]').fill('5000');
    await v.locator('[name=credit-amount]').fill('4500');
    await v.locator('[name=credit-sale]').click();
    await v.locator('.alert--ok', { hasText: 'New balance KES 4,500.00' }).waitFor();
    await v.locator('tr', { hasText: 'Peter Otieno' }).waitFor();

    await v.locator('[name=credit-amount]').fill('600');
    await v.locator('[name=credit-sale]').click();
    const alert = v.locator('.alert--error');
    await alert.waitFor();
    const text = await alert.innerText();
    assert.match(text, /Refused by the credit limit shield/);
    assert.ok(
      text.includes(
        'CREDIT LIMIT SHIELD: Peter Otieno cannot take KES 600.00 on credit \u2014 current balance (KES 4,500.00) + new credit (KES 600.00) = KES 5,100.00 exceeds credit limit of KES 5,000.00!',
      ),
      text,
    );
    await shot(page, 'desktop-credit-shield');

    // A repayment from the account's row.
    await v.locator('tr', { hasText: 'Peter Otieno' }).getByRole('button', { name: 'Pay' }).click();
    await v.locator('[name=pay-amount]').fill('1000');
    await v.locator('[name=credit-pay]').click();
    await v.locator('.alert--ok', { hasText: 'Balance now KES 3,500.00.' }).waitFor();
  });

  test('a stock return puts the item back', async () => {
    await open('returns');
    const v = page.locator('#view-returns');
    const option = await v.locator('[name=return-product] option', { hasText: 'Cement 50kg' }).getAttribute('value');
    await v.locator('[name=return-product]').selectOption(option);
    await v.locator('[name=return-qty]').fill('1');
    await v.locator('[name=return-reason]').fill('Bag torn on delivery');
    await v.locator('[name=return-by]').fill('Mary');
    await v.locator('[name=stock-return]').click();
    const row = v.locator('tr', { hasText: 'Bag torn on delivery' });
    await row.waitFor();
    assert.match(await row.innerText(), /Customer Return/);
    assert.match(await row.innerText(), /850\.00/);
  });

  test('settings: a preset is previewed, not saved, until Save', async () => {
    await open('settings');
    const v = page.locator('#view-settings');
    await v.locator('[name=businessType]').selectOption('chemist');
    await v.locator('.alert--info', { hasText: 'Preview of the "chemist" preset' }).waitFor();
    assert.equal(await v.locator('[name=itemSingular]').inputValue(), 'Medicine / Item');
    assert.equal(await v.locator('[name=sign1Title]').inputValue(), 'Pharmacy Director');
    assert.equal(await v.locator('[name=sign2Title]').inputValue(), 'Supervising Pharmacist');
    assert.equal(await v.locator('[name=sign3Title]').inputValue(), 'Dispensing Cashier');
    let state = await getJson(engine, '/api/state');
    assert.equal(state.settings.businessType, 'general');
    assert.equal(state.settings.itemSingular, 'Shop Item');

    // A blank name is refused where the owner is looking.
    await v.locator('[name=shopName]').fill('   ');
    await v.locator('[name=save-settings]').click();
    await v.locator('.save-bar .alert--error', { hasText: 'Please enter the shop or business name.' }).waitFor();

    await v.locator('[name=shopName]').fill('Upendo Chemists');
    await v.locator('[name=kraPin]').fill(' p051234567q ');
    await v.locator('[name=save-settings]').click();
    await v.locator('.save-bar .alert--ok', { hasText: 'Settings saved' }).waitFor();
    await page.locator('#shop-name', { hasText: 'Upendo Chemists' }).waitFor();
    assert.equal(await v.locator('[name=kraPin]').inputValue(), 'P051234567Q');
    state = await getJson(engine, '/api/state');
    assert.equal(state.settings.businessType, 'chemist');
    assert.equal(state.settings.sign1Title, 'Pharmacy Director');
    assert.equal(state.settings.shopName, 'Upendo Chemists');
    await shot(page, 'desktop-settings');
  });

  test('reports preview, print and export', async () => {
    await open('reports');
    const v = page.locator('#view-reports');
    await v.locator('.jr-paper', { hasText: 'DAILY CLOSING CASH, M-PESA & KRA eTIMS SIGN-OFF REPORT' }).waitFor();
    const closing = await v.locator('.jr-paper').innerText();
    assert.match(closing, /UPENDO CHEMISTS|Upendo Chemists/);
    assert.match(closing, /FRAUD ATTEMPTS BLOCKED/);
    await shot(page, 'desktop-report');

    await v.locator('[data-kind=fraud]').click();
    await v.locator('.jr-paper', { hasText: 'COUNTER SECURITY LOG' }).waitFor();
    const log = await v.locator('.jr-paper').innerText();
    assert.match(log, /FAKE123XYZ/);
    assert.match(log, /FAKE_OR_MISSING/);
    assert.match(log, /SHORT_PAYMENT/);

    await v.locator('[name=print-report]').click();
    const printed = await page.locator('#print-frame').getAttribute('srcdoc');
    assert.ok(printed.includes('<title>Official Business Closing Report</title>'));
    assert.ok(printed.includes('COUNTER SECURITY LOG'));

    await v.locator('[name=export-report]').click();
    const done = v.locator('.alert--ok');
    await done.waitFor();
    const paths = await done.innerText();
    // The view's period is Today: the files carry the day in their names.
    assert.match(paths, /exports\/official_closing_fraud_\d{4}-\d{2}-\d{2}\.html/);
    assert.match(paths, /exports\/counter_sales_register_\d{4}-\d{2}-\d{2}\.csv/);
  });

  test('the fraud log lists every blocked attempt', async () => {
    await open('fraud');
    const v = page.locator('#view-fraud');
    await v.locator('tr[data-kind=FAKE_OR_MISSING]').first().waitFor();
    assert.ok((await v.locator('tr[data-kind=DUPLICATE_REUSE]').count()) >= 1);
    assert.ok((await v.locator('tr[data-kind=SHORT_PAYMENT]').count()) >= 1);
    assert.match(await page.locator('#nav-count-fraud').innerText(), /^\d+$/);
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
