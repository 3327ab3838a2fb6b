// The Reports view's periods: the closing report opens on Today, Last month
// shows none of today's sales, and last month's register CSV is one click.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, launchBrowser, openInterface, post, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];

const pad = (n) => String(n).padStart(2, '0');
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
  const sale = await post(engine, '/api/sale', { itemsDesc: 'Unga 2kg x 2', paymentMode: 'Cash', cashKES: 380 });
  assert.equal(sale.ok, true);
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  await page.locator('#shop-name').filter({ hasText: 'Our Shop / Business' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});

describe('reports for a period', () => {
  test('the closing report opens on Today', async () => {
    await page.click('#nav-reports');
    const v = page.locator('#view-reports');
    assert.equal(await v.locator('[data-period=today]').getAttribute('aria-pressed'), 'true');
    const paper = v.locator('.jr-paper', { hasText: `SIGN-OFF REPORT · ${ymd(new Date())}` });
    await paper.waitFor();
    assert.match(await paper.innerText(), /1 Total Receipts/);
  });

  test('Last month holds none of today\'s sales, and its register is one click', async () => {
    const v = page.locator('#view-reports');
    await v.locator('[data-period=last-month]').click();
    const now = new Date();
    const from = ymd(new Date(now.getFullYear(), now.getMonth() - 1, 1));
    const to = ymd(new Date(now.getFullYear(), now.getMonth(), 0));
    const paper = v.locator('.jr-paper', { hasText: `SIGN-OFF REPORT · ${from} TO ${to}` });
    await paper.waitFor();
    assert.match(await paper.innerText(), /0 Total Receipts/);
    assert.equal(await v.locator('[data-period=last-month]').getAttribute('aria-pressed'), 'true');

    await v.locator('[name=month-register]').click();
    const done = v.locator('.alert--ok', { hasText: "Last month's register" });
    await done.waitFor();
    assert.ok((await done.innerText()).includes(`exports/counter_sales_register_${from}_to_${to}.csv`));
  });

  test('a custom range asks for its dates', async () => {
    const v = page.locator('#view-reports');
    await v.locator('[data-period=custom]').click();
    await v.locator('[name=report-from]').waitFor({ state: 'visible' });
    const today = ymd(new Date());
    await v.locator('[name=report-from]').fill(today);
    await v.locator('[name=report-to]').fill(today);
    await v.locator('.jr-paper', { hasText: `SIGN-OFF REPORT · ${today}` }).waitFor();
    await v.locator('[data-period=all]').click();
    await v.locator('[name=report-from]').waitFor({ state: 'hidden' });
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
