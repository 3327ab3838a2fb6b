// A busy shift at the counter, keyboard and scanner only where a cashier
// would use them: the first-day guide, two scans in a row, a keyboard-only
// sale (its keys counted), quantities refused, the amber pending verdict, an
// overpayment, Ctrl+Enter after Use, a double click on Verify, an old
// receipt found by its number, and exports downloaded in the browser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, getJson, launchBrowser, openInterface, post, shot, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];
const policyErrors = [];
let cement;

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) policyErrors.push(m.text());
  });
  await page.locator('#shop-name').filter({ hasText: 'Our Shop / Business' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

const v = () => page.locator('#view-counter');
const verdict = () => page.locator('#verdict');
const focusedName = () => page.evaluate(() => document.activeElement && document.activeElement.getAttribute('name'));

async function open(view) {
  await page.click(`#nav-${view}`);
  await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
}

async function closeSheet() {
  await page.keyboard.press('Escape');
  await page.locator('dialog.sheet').waitFor({ state: 'detached' });
}

async function fraudRows() {
  return (await getJson(engine, '/api/state')).fraud.length;
}

describe('a busy shift', () => {
  test('the first start asks for the details every receipt prints', async () => {
    const guide = page.locator('#first-start');
    await guide.waitFor();
    await shot(page, 'desktop-first-start');
    assert.equal(await guide.locator('[name=guide-shop-name]').inputValue(), '', 'placeholders are not offered as values');
    await guide.locator('[name=guide-shop-name]').fill('Baraka Hardware');
    await guide.locator('[name=guide-kra-pin]').fill('p051234567q');
    await guide.locator('[name=guide-till]').fill('Till 552211');
    await guide.locator('[name=guide-phone]').fill('0712 345 678');
    await guide.locator('[name=guide-phone]').press('Enter');
    await page.locator('#shop-name', { hasText: 'Baraka Hardware' }).waitFor();
    await guide.waitFor({ state: 'hidden' });
    const s = (await getJson(engine, '/api/state')).settings;
    assert.deepEqual([s.shopName, s.kraPin, s.tillPaybill, s.phoneEmail], ['Baraka Hardware', 'P051234567Q', 'Till 552211', '0712 345 678']);
    assert.equal(s.tagline, 'Quality Goods, Trusted Service & Verified Receipts', 'the other settings stay');
  });

  test('two scans in a row both land in the item search', async () => {
    const added = await post(engine, '/api/product', { name: 'Cement 50kg', unitPrice: 850, stockQty: 40 });
    assert.equal(added.ok, true);
    cement = added.code;
    await post(engine, '/api/product', { name: 'Nails 2in (kg)', unitPrice: 260, stockQty: 0 });
    await page.reload();
    await v().waitFor({ state: 'visible' });
    assert.equal(await focusedName(), 'item-search');
    // A scanner types the code and Enter as fast as it can.
    await page.keyboard.type(cement, { delay: 0 });
    await page.keyboard.press('Enter');
    await v().locator('.chip', { hasText: 'Cement 50kg' }).waitFor();
    assert.equal(await focusedName(), 'item-search', 'the focus is back in the search');
    await page.keyboard.type(cement, { delay: 0 });
    await page.keyboard.press('Enter');
    assert.equal(await focusedName(), 'item-search');
    assert.equal(await v().locator('[name=qty]').inputValue(), '2', 'the second scan of the same item counts one more');
    assert.equal(await v().locator('[name=item-search]').inputValue(), '');
    assert.equal(await v().locator('[name=amount]').inputValue(), '1700.00');
    await v().locator('[name=clear-sale]').click();
  });

  test('a quantity below 1 or with decimals is refused where it was typed', async () => {
    await v().locator('[name=item-search]').fill('nails');
    await v().locator('[name=item-search]').press('Enter');
    await v().locator('.chip', { hasText: 'Nails' }).waitFor();
    const error = v().locator('#counter-qty-error');
    for (const bad of ['0', '1.5', '-2', 'two']) {
      await v().locator('[name=qty]').fill(bad);
      await v().locator('[name=qty]').press('Enter');
      assert.equal(await error.innerText(), 'Qty must be a whole number of 1 or more.', bad);
      assert.equal(await v().locator('[name=qty]').getAttribute('aria-invalid'), 'true', bad);
      assert.equal(await focusedName(), 'qty', `${bad}: the focus stays on Qty`);
      assert.equal(await v().locator('[name=qty]').inputValue(), bad, `${bad} is left as typed, not changed`);
    }
    await v().locator('[data-mode=Cash]').click();
    await v().locator('[name=record-sale]').click();
    await v().locator('.sale-form .alert--error', { hasText: 'Qty must be a whole number of 1 or more.' }).waitFor();
    assert.equal(await page.locator('dialog.sheet').count(), 0);
    // A good quantity goes on: Enter in Qty moves to what the payment needs.
    await v().locator('[name=qty]').fill('3');
    await v().locator('[name=qty]').press('Enter');
    assert.equal(await error.isVisible(), false);
    assert.equal(await v().locator('[name=amount]').inputValue(), '780.00');
    assert.equal(await focusedName(), 'record-sale', 'a cash sale goes on to Record');
    await v().locator('[data-mode=M-Pesa]').click();
    await v().locator('[name=clear-sale]').click();
  });

  test('a keyboard-only sale: item, code, check, record, slip', async () => {
    await post(engine, '/api/mpesa/incoming', { txCode: 'KBD1234XYZ', phone: '0733000111', senderName: 'Achieng', amountKES: 850 });
    await page.locator('#view-counter .waiting-row[data-code=KBD1234XYZ]').waitFor();
    assert.equal(await focusedName(), 'item-search');
    const keys = [];
    const press = async (key) => {
      keys.push(key);
      await page.keyboard.press(key);
    };
    const type = async (text) => {
      for (const ch of text) await press(ch);
    };
    await type('cem');
    await v().locator('.combo-menu li', { hasText: 'Cement 50kg' }).waitFor();
    assert.equal(await v().locator('[name=item-search]').getAttribute('aria-activedescendant'), 'counter-item-0');
    await press('Enter'); // picks the item
    await v().locator('.chip', { hasText: 'Cement 50kg' }).waitFor();
    await press('Enter'); // on to the M-Pesa code
    assert.equal(await focusedName(), 'mpesa-code');
    await type('kbd1 234 xyz'); // typed with blanks, as on the SMS
    assert.equal(await v().locator('[name=mpesa-code]').inputValue(), 'kbd1234xyz', 'blanks leave as they are typed');
    await press('Enter'); // checks it
    await page.locator('#verdict[data-status=VERIFIED]').waitFor();
    await press('Control+Enter'); // records
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('.jr-paper').innerText(), /KBD1234XYZ/);
    await press('Enter'); // prints the slip
    await page.locator('#print-frame[data-printed]').waitFor({ state: 'attached' });
    const printed = await page.locator('#print-frame').getAttribute('srcdoc');
    assert.ok(printed.includes('@page{size:80mm auto'), 'Enter prints the 80 mm slip, not A4');
    await press('Escape');
    await sheet.waitFor({ state: 'detached' });
    const controlKeys = keys.filter((k) => k.length > 1 && k !== 'Space').length;
    assert.ok(controlKeys <= 6, `keys besides the item and code texts: ${controlKeys}`);
    assert.equal(keys.length, 3 + 1 + 1 + 12 + 1 + 1 + 1 + 1);

    // Ready for the next customer: the search has the focus and is in view
    // below the sticky header.
    assert.equal(await focusedName(), 'item-search');
    const box = await v().locator('[name=item-search]').boundingBox();
    const header = await page.locator('header.top').boundingBox();
    assert.ok(box.y >= header.y + header.height && box.y + box.height <= DESKTOP.height, `search at ${box.y}, header ends at ${header.y + header.height}`);
    assert.equal(await verdict().getAttribute('class'), 'verdict verdict--ok');
  });

  test('a sale recorded before its confirmation is amber, never green', async () => {
    const before = (await getJson(engine, '/api/state')).kpis.saleCount;
    await v().locator('[name=items-desc]').fill('Roofing sheet');
    await v().locator('[name=amount]').fill('1450');
    await v().locator('[name=mpesa-code]').fill('LATE555QRS');
    await v().locator('[name=allow-pending]').check();
    await v().locator('[name=record-sale]').click();
    await page.locator('dialog.sheet--receipt').waitFor();
    await closeSheet();
    await page.locator('#verdict[data-status=PENDING]').waitFor();
    assert.match(await verdict().getAttribute('class'), /verdict--warn/);
    assert.equal(await verdict().locator('.verdict-title').innerText(), 'Recorded \u2014 PENDING STATEMENT CHECK');
    // The panel fades between colours: wait for it to settle on amber.
    await verdict().evaluate(
      (el) =>
        new Promise((resolve) => {
          const settled = () => getComputedStyle(el).backgroundColor === 'rgb(245, 158, 11)';
          const check = () => (settled() ? resolve() : setTimeout(check, 50));
          check();
          setTimeout(resolve, 3000);
        }),
    );
    const background = await verdict().evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(background, 'rgb(245, 158, 11)', 'amber');
    assert.equal((await getJson(engine, '/api/state')).kpis.saleCount, before + 1);
    await shot(page, 'desktop-counter-pending');
  });

  test('an overpayment is shown with the amount above the price', async () => {
    await post(engine, '/api/mpesa/incoming', { txCode: 'OVER777ABC', phone: '0700999888', senderName: 'Mutua', amountKES: 1200 });
    await v().locator('[name=clear-sale]').click();
    await v().locator('[name=amount]').fill('1000');
    await v().locator('[name=mpesa-code]').fill('OVER777ABC');
    await v().locator('[name=mpesa-code]').press('Enter');
    await page.locator('#verdict[data-status=VERIFIED][data-overpaid="200.00"]').waitFor();
    const note = await verdict().locator('.verdict-overpaid').innerText();
    assert.match(note, /OVERPAID by KES 200\.00/);
    assert.match(note, /sent KES 1,200\.00 for a price of KES 1,000\.00: give KES 200\.00 change/);
    await shot(page, 'desktop-counter-overpaid');
    await verdict().getByRole('button', { name: 'Record KES 1,200.00' }).click();
    await page.locator('#verdict[data-status=VERIFIED]:not([data-overpaid]):not(.is-stale)').waitFor();
    assert.equal(await v().locator('[name=amount]').inputValue(), '1200.00');
    await v().locator('[name=clear-sale]').click();
  });

  test('Ctrl+Enter records after Use on a waiting payment', async () => {
    await post(engine, '/api/mpesa/incoming', { txCode: 'USE4455KLM', phone: '0700121212', senderName: 'Njoroge', amountKES: 300 });
    const row = page.locator('#view-counter .waiting-row[data-code=USE4455KLM]');
    await row.waitFor();
    await row.getByRole('button', { name: 'Use' }).click();
    await page.locator('#verdict[data-status=VERIFIED]').waitFor();
    await page.keyboard.press('Control+Enter');
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('.jr-paper').innerText(), /USE4455KLM/);
    await closeSheet();
  });

  test('a double click on Verify checks once: one fraud row', async () => {
    const rows = await fraudRows();
    await v().locator('[name=clear-sale]').click();
    await v().locator('[name=mpesa-code]').fill('DBLCLK9999');
    // The engine is slowed down so that the second click comes while the
    // first check is under way.
    await page.route('**/api/verify-code', async (route) => {
      await new Promise((r) => setTimeout(r, 400));
      await route.continue();
    });
    await v().locator('[name=verify]').dblclick();
    await v().locator('[name=mpesa-code]').press('Enter');
    await page.locator('#verdict[data-status=MISSING]').waitFor();
    await page.waitForTimeout(800);
    await page.unroute('**/api/verify-code');
    assert.equal(await fraudRows(), rows + 1);
  });

  test('the Sales search finds a receipt older than the latest 50 by its number', async () => {
    const first = (await getJson(engine, '/api/state')).sales.at(-1).saleNo;
    for (let i = 0; i < 52; i++) {
      const r = await post(engine, '/api/sale', { itemsDesc: `Filler ${i}`, paymentMode: 'Cash', cashKES: 10 + i });
      assert.equal(r.ok, true);
    }
    await open('sales');
    const s = page.locator('#view-sales');
    await s.locator('tbody tr').nth(49).waitFor();
    assert.equal(await s.locator(`tr[data-sale="${first}"]`).count(), 0, 'not among the latest 50');
    await s.locator('[name=sales-filter]').fill(first.toLowerCase());
    const hit = s.locator(`.older-row[data-sale="${first}"]`);
    await hit.waitFor();
    // Opening it twice in a row shows one receipt.
    await hit.getByRole('button', { name: 'Open receipt' }).click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    assert.match(await sheet.locator('h2').innerText(), new RegExp(`Receipt ${first}`));
    assert.match(await sheet.locator('.jr-paper').innerText(), new RegExp(first));
    await closeSheet();
    // A number that does not exist finds nothing, and a later text wins.
    await s.locator('[name=sales-filter]').fill('INV-1999-0001');
    await page.waitForTimeout(600);
    assert.equal(await s.locator('.older-row').count(), 0);
  });

  test('opening a receipt ignores repeat clicks while one is being fetched', async () => {
    const s = page.locator('#view-sales');
    await s.locator('[name=sales-filter]').fill('');
    let asked = 0;
    await page.route('**/api/sale-view', async (route) => {
      asked++;
      await new Promise((r) => setTimeout(r, 300));
      await route.continue();
    });
    const link = s.locator('tbody tr').first().locator('button.link');
    await link.click();
    await link.click({ force: true, noWaitAfter: true }).catch(() => {});
    await page.locator('dialog.sheet--receipt').waitFor();
    await page.waitForTimeout(500);
    await page.unroute('**/api/sale-view');
    assert.equal(await page.locator('dialog.sheet--receipt').count(), 1);
    assert.equal(asked, 1);
    await closeSheet();
  });

  test('exports and templates download in the browser', async () => {
    await open('reports');
    const r = page.locator('#view-reports');
    await r.locator('[name=export-report]').click();
    // The Reports view opens on today: the files carry today's date.
    const link = r.locator('.downloads a[data-file^=counter_sales_register_]');
    await link.waitFor();
    const name = await link.getAttribute('data-file');
    assert.match(name, /^counter_sales_register_\d{4}-\d{2}-\d{2}\.csv$/);
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    assert.equal(download.suggestedFilename(), name);
    const got = readFileSync(await download.path(), 'utf8');
    assert.equal(got, readFileSync(join(engine.folder, 'exports', name), 'utf8'));
    assert.match(got, /Filler 51/);
    const [page2] = await Promise.all([page.waitForEvent('download'), r.locator('.downloads a[data-file^=official_closing_summary_]').click()]);
    assert.match(readFileSync(await page2.path(), 'utf8'), /DAILY CLOSING/);

    await open('inbox');
    const i = page.locator('#view-inbox');
    await i.getByRole('button', { name: 'Write blank templates' }).click();
    const tmpl = i.locator('.downloads a[data-file=mpesa_statement_template\\.csv]');
    await tmpl.waitFor();
    const [t] = await Promise.all([page.waitForEvent('download'), tmpl.click()]);
    assert.equal(t.suggestedFilename(), 'mpesa_statement_template.csv');
    assert.match(readFileSync(await t.path(), 'utf8'), /^ReceiptNo,/);
  });

  test('codes typed with blanks in the inbox are stored without them', async () => {
    await open('inbox');
    const i = page.locator('#view-inbox');
    await i.locator('[name=tx-code]').pressSequentially('sp ac e1 23 45');
    assert.equal(await i.locator('[name=tx-code]').inputValue(), 'space12345');
    await i.locator('[name=tx-amount]').fill('50');
    await i.locator('[name=record-confirmation]').click();
    await i.locator('tr[data-code=SPACE12345]').waitFor();
  });

  test('the server sends its Content-Security-Policy and the page keeps to it', async () => {
    const r = await fetch(`${engine.url}/`);
    const policy = r.headers.get('content-security-policy');
    assert.match(policy, /script-src 'self';/);
    assert.match(policy, /object-src 'none'/);
    assert.deepEqual(policyErrors, []);
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
