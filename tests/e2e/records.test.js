// The back-office records through the page: a statement upload read in the
// browser that verifies a waiting sale, claiming an unclaimed payment, the
// eTIMS import, the template paths, a logo upload, keyboard shortcuts, and
// what the page says when the engine goes away.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, getJson, launchBrowser, openInterface, post, startEngine } from './harness.js';

let engine;
let browser;
let page;
const pageErrors = [];

// A 2 x 2 red PNG.
const PNG_2X2 = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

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

describe('the records', () => {
  test('a statement chosen in the browser verifies the sale that waited for it', async () => {
    const pending = await post(engine, '/api/sale', {
      itemsDesc: 'Fertiliser 50kg',
      paymentMode: 'M-Pesa',
      mpesaCode: 'WAIT777XYZ',
      mpesaKES: 3200,
      requireVerified: false,
    });
    assert.equal(pending.ok, true);
    await page.keyboard.press('Alt+2');
    const v = page.locator('#view-inbox');
    await v.waitFor({ state: 'visible' });
    const csv =
      'ReceiptNo,CompletionTime,CustomerPhone,CustomerName,AmountKES\n' +
      'WAIT777XYZ,2025-01-05 09:15:00,0712000111,Grace Achieng,"3,200.00"\n' +
      'STMT888ABC,2025-01-05 09:20:00,0712000222,Daniel Kiprop,450\n';
    await v.locator('[name=mpesa-csv]').setInputFiles({ name: 'statement.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await v.locator('[name=import-mpesa]').click();
    const done = v.locator('.alert--ok', { hasText: 'Statement imported' });
    await done.waitFor();
    assert.match(await done.innerText(), /2 new confirmation\(s\) added, 1 waiting sale\(s\) verified, 0 already recorded\./);
    await v.locator('tr[data-code=WAIT777XYZ][data-status=LINKED]').waitFor();
    await v.locator('tr[data-code=STMT888ABC][data-status=UNCLAIMED]').waitFor();

    await page.keyboard.press('Alt+3');
    await page.locator(`#view-sales tr[data-sale="${pending.saleNo}"]`, { hasText: 'Verified & locked' }).waitFor();
  });

  test('an unclaimed payment becomes a sale with its receipt', async () => {
    await page.keyboard.press('Alt+2');
    const row = page.locator('#view-inbox tr[data-code=STMT888ABC]');
    await row.getByRole('button', { name: 'Create sale' }).click();
    const form = page.locator('dialog.sheet--form');
    await form.waitFor();
    assert.match(await form.locator('.sheet-sub').innerText(), /KES 450\.00 from Daniel Kiprop/);
    await form.locator('[name=claim-desc]').fill('Seedlings tray');
    await form.locator('[name=claim-confirm]').click();
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor();
    const text = await sheet.locator('.jr-paper').innerText();
    assert.match(text, /Seedlings tray/);
    assert.match(text, /STMT888ABC/);
    assert.match(text, /VERIFIED & LOCKED/);
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await page.locator('#view-inbox tr[data-code=STMT888ABC][data-status=LINKED]').waitFor();
  });

  test('eTIMS invoices import from a file and the templates say where they are', async () => {
    await page.keyboard.press('Alt+4');
    const v = page.locator('#view-etims');
    await v.waitFor({ state: 'visible' });
    const csv = 'CUInvoiceNo,IssuedTime,ShopSaleNo,GrossAmountKES\r\nkracu0042,2025-01-05 10:00:00,,116\r\n';
    await v.locator('[name=etims-csv]').setInputFiles({ name: 'etims.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await v.locator('[name=import-etims]').click();
    await v.locator('.alert--ok', { hasText: '1 invoice(s) imported, 0 already recorded.' }).waitFor();
    const row = v.locator('tr[data-cu=KRACU0042]');
    await row.waitFor();
    assert.match(await row.innerText(), /116\.00/);
    assert.match(await row.innerText(), /16\.00/);

    await v.getByRole('button', { name: 'Write blank templates' }).click();
    const paths = v.locator('.alert--ok', { hasText: 'Templates written' });
    await paths.waitFor();
    const text = await paths.innerText();
    assert.ok(text.includes(`${engine.folder}/exports/mpesa_statement_template.csv`), text);
    assert.ok(text.includes(`${engine.folder}/exports/etims_invoices_template.csv`), text);
  });

  test('a logo chosen in settings shows in the header once saved', async () => {
    await page.keyboard.press('Alt+9');
    await page.click('#nav-settings');
    const v = page.locator('#view-settings');
    await v.waitFor({ state: 'visible' });
    await v.locator('[name=logo-file]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: PNG_2X2 });
    await v.locator('.logo-preview[src^="data:image/png;base64,"]').waitFor();
    await v.locator('[name=brandColor]').fill('#7c3aed');
    await v.locator('[name=save-settings]').click();
    await v.locator('.save-bar .alert--ok').waitFor();
    await page.locator('#shop-logo[src^="data:image/png;base64,"]').waitFor();
    const state = await getJson(engine, '/api/state');
    assert.equal(state.settings.logoDataURI, `data:image/png;base64,${PNG_2X2.toString('base64')}`);
    assert.equal(state.settings.brandColor, '#7c3aed');
  });

  test('the page says so when the engine stops answering', async () => {
    await engine.stop();
    await page.locator('#conn.is-offline', { hasText: 'Offline' }).waitFor({ timeout: 15000 });
  });

  test('no script error on the way', () => {
    assert.deepEqual(pageErrors, []);
  });
});
