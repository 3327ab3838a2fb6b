// Every view measured with axe-core at the desk and on a phone, with the
// shop's own colour and with a light one; the phone layout of every view;
// the skip link; and what the header and the views say when a reply hangs,
// when an earlier reply comes late, and when a view meets data it cannot
// draw.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { axeViolations, DESKTOP, launchBrowser, openInterface, PHONE, post, shot, startEngine } from './harness.js';

const VIEWS = ['counter', 'inbox', 'sales', 'etims', 'fraud', 'catalogue', 'credit', 'returns', 'reports', 'settings'];
// The shop's default, a light green that white text does not read on, and
// a yellow.
const COLOURS = ['#0f766e', '#00a651', '#ffd400'];

let engine;
let browser;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  // Rows in every list, a waiting payment, and a blocked attempt.
  await post(engine, '/api/mpesa/incoming', { txCode: 'AXE1234ABC', phone: '0700111222', senderName: 'Wambui Njeri', amountKES: 2350 });
  await post(engine, '/api/sale', { itemsDesc: 'Unga 2kg x 2', paymentMode: 'Cash', cashKES: 380 });
  await post(engine, '/api/sale', { itemsDesc: 'Paint', paymentMode: 'M-Pesa', mpesaCode: 'PEND999XYZ', mpesaKES: 900, requireVerified: false });
  await post(engine, '/api/product', { name: 'Cement 50kg', unitPrice: 850, stockQty: 10 });
  await post(engine, '/api/credit-sale', { customerName: 'Peter Otieno', phone: '0711222333', creditLimitKES: 5000, amountKES: 1200 });
  await post(engine, '/api/stock-return', { productName: 'Bag', qty: 1, amountKES: 50, reason: 'Torn', authorizedBy: 'Mary' });
  await post(engine, '/api/verify-code', { mpesaCode: 'FAKE000111', claimedKES: 500 });
  await post(engine, '/api/import-etims-csv', { csvText: 'CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES\nKRACU1,2025-01-05 10:00:00,,116\n' });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
});


async function openView(page, view) {
  await page.click(`#nav-${view}`);
  await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
  if (view === 'reports') await page.locator('#view-reports .jr-paper').waitFor();
  if (view === 'settings') await page.locator('#c2b-panel .c2b-body > *').first().waitFor();
  await page.waitForTimeout(100);
}

describe('accessibility and layout', () => {
  for (const colour of COLOURS) {
    test(`no serious or critical axe violation on any view, brand colour ${colour}`, async () => {
      await post(engine, '/api/settings', { brandColor: colour });
      for (const [size, options] of [
        ['desk', { viewport: DESKTOP }],
        ['phone', { viewport: PHONE, isMobile: true, hasTouch: true }],
      ]) {
        const page = await openInterface(browser, engine, options, pageErrors);
        await page.locator('#view-counter .waiting-row').first().waitFor();
        const found = [];
        for (const view of VIEWS) {
          await openView(page, view);
          for (const v of await axeViolations(page)) found.push(`${size} ${view}: ${v}`);
          if (size === 'phone') {
            const width = await page.evaluate(() => document.documentElement.scrollWidth);
            assert.ok(width <= PHONE.width, `${view} is ${width}px wide on a phone`);
          }
        }
        // The counter in use: the item list open, then each verdict.
        await openView(page, 'counter');
        await page.locator('#view-counter [name=item-search]').fill('cem');
        await page.locator('#counter-item-menu li').first().waitFor();
        for (const v of await axeViolations(page)) found.push(`${size} item list: ${v}`);
        await page.locator('#view-counter [name=item-search]').fill('');
        for (const [code, status] of [
          ['AXE1234ABC', 'VERIFIED'],
          ['FAKE000111', 'MISSING'],
        ]) {
          await page.locator('#view-counter [name=mpesa-code]').fill(code);
          await page.locator('#view-counter [name=mpesa-code]').press('Enter');
          await page.locator(`#verdict[data-status=${status}]`).waitFor();
          await page.waitForTimeout(1100); // the red pulse has settled
          for (const v of await axeViolations(page)) found.push(`${size} verdict ${status}: ${v}`);
        }
        // The receipt sheet.
        await page.locator('#view-counter').getByRole('button', { name: 'Reprint last receipt' }).click();
        await page.locator('dialog.sheet--receipt .jr-paper').waitFor();
        for (const v of await axeViolations(page)) found.push(`${size} receipt: ${v}`);
        // The crest draws from its own gradient, not from the one of the
        // report that sits hidden in the Reports view.
        const strays = await page.evaluate(() =>
          [...document.querySelectorAll('dialog[open] [fill^="url(#"]')]
            .map((el) => el.getAttribute('fill').slice(5, -1))
            .filter((id) => !document.querySelector('dialog[open]').contains(document.getElementById(id))),
        );
        assert.deepEqual(strays, [], `${size}: drawings refer outside the receipt`);
        if (colour === '#00a651') await shot(page, `${size}-receipt-light-brand`);
        await page.keyboard.press('Escape');
        await page.close();
        assert.deepEqual(found, [], found.join('\n'));
      }
    });
  }

  test('text on the brand colour is dark where white would not read', async () => {
    await post(engine, '/api/settings', { brandColor: '#00a651' });
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await page.locator('#nav-counter.is-active').waitFor();
    await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--brand').trim() === '#00a651');
    const ink = await page.locator('#nav-counter').evaluate((el) => getComputedStyle(el).color);
    assert.equal(ink, 'rgb(15, 23, 42)');
    await shot(page, 'desktop-counter-light-brand');
    await page.close();
    await post(engine, '/api/settings', { brandColor: '#0f766e' });
  });

  test('the skip link goes to the open view, not to the Counter', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await openView(page, 'sales');
    // The first stop of the page: shown when it has the focus.
    assert.equal(await page.evaluate(() => document.querySelector('a[href], button, input').className), 'skip');
    await page.focus('.skip');
    assert.ok((await page.locator('.skip').boundingBox()).x >= 0, 'the skip link shows when focused');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => location.hash), '#sales');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#view-sales') !== null), true);
    await page.close();
  });

  test('the connection state carries text on a phone', async () => {
    const page = await openInterface(browser, engine, { viewport: PHONE, isMobile: true }, pageErrors);
    await page.locator('#conn', { hasText: 'Live' }).waitFor();
    assert.equal(await page.locator('#conn span').isVisible(), true);
    await page.close();
  });

  test('a state reply that hangs shows Offline, and Live again once replies come', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await page.locator('#conn', { hasText: 'Live' }).waitFor();
    await page.evaluate(async () => {
      (await import('/ui/api.js')).timeouts.stateMs = 1500;
    });
    const held = [];
    await page.route('**/api/state', (route) => held.push(route)); // never answered
    await page.locator('#conn.is-offline', { hasText: 'Offline' }).waitFor({ timeout: 15000 });
    await shot(page, 'desktop-offline');
    await page.unroute('**/api/state');
    for (const route of held) await route.abort().catch(() => {});
    await page.locator('#conn:not(.is-offline)', { hasText: 'Live' }).waitFor({ timeout: 15000 });
    await page.close();
  });

  test('a fault inside a view is reported, and the header stays Live', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, []);
    await page.locator('#conn', { hasText: 'Live' }).waitFor();
    await page.route('**/api/state', async (route) => {
      const response = await route.fetch();
      const state = await response.json();
      state.inbox = [null]; // a row no view can draw
      await route.fulfill({ response, json: state });
    });
    await page.locator('.toast', { hasText: 'Part of the page could not be shown' }).waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#conn').innerText(), 'Live');
    assert.equal(await page.locator('#conn.is-offline').count(), 0);
    await page.unroute('**/api/state');
    await page.close();
  });

  test('Reports: a slower earlier reply never replaces the tab chosen after it', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    await openView(page, 'reports');
    await page.route('**/api/report-preview', async (route) => {
      const kind = JSON.parse(route.request().postData() || '{}').kind;
      if (kind === 'register') await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    const r = page.locator('#view-reports');
    await r.locator('[data-kind=register]').click();
    await r.locator('[data-kind=fraud]').click();
    await r.locator('.jr-paper', { hasText: 'COUNTER SECURITY LOG' }).waitFor();
    await page.waitForTimeout(2000); // the register reply has come and gone
    assert.match(await r.locator('.jr-paper').innerText(), /COUNTER SECURITY LOG/);
    assert.equal(await r.locator('[data-kind=fraud]').getAttribute('aria-pressed'), 'true');
    await page.unroute('**/api/report-preview');
    await page.close();
  });

  test('a poll that rebuilds a list keeps the focus where it was', async () => {
    const page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    const row = page.locator('#view-counter .waiting-row[data-code=AXE1234ABC]');
    await row.waitFor();
    await row.getByRole('button', { name: 'Use' }).focus();
    // A new confirmation rebuilds the waiting list at the next poll.
    await post(engine, '/api/mpesa/incoming', { txCode: 'NEWPOLL123', phone: '0700777666', senderName: 'Kip', amountKES: 75 });
    await page.locator('#view-counter .waiting-row[data-code=NEWPOLL123]').waitFor({ timeout: 10000 });
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      return el && el.closest('.waiting-row') ? el.closest('.waiting-row').dataset.code : el && el.tagName;
    });
    assert.equal(focused, 'AXE1234ABC');
    await page.close();
  });

  test('on a phone the report tabs and the closing report fit the width', async () => {
    const page = await openInterface(browser, engine, { viewport: PHONE, isMobile: true, hasTouch: true }, pageErrors);
    await openView(page, 'reports');
    for (const tab of await page.locator('#view-reports .seg').all()) {
      const box = await tab.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= PHONE.width, `a tab reaches ${box.x + box.width}px`);
    }
    // Every table of the closing report shows its last column whole.
    const overflow = await page.evaluate(() =>
      [...document.querySelectorAll('#view-reports .jr-table-wrap')].map((w) => w.scrollWidth - w.clientWidth),
    );
    assert.ok(overflow.every((o) => o <= 1), `tables overflow by ${overflow.join(', ')}px`);
    await shot(page, 'phone-report-fit');
    await page.close();
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
