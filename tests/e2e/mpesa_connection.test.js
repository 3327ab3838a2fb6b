// The M-Pesa connection screen with the real program: the source chosen and
// saved, the forwarding phone's address and QR code, the messages not
// understood, the Daraja credentials and a plain word when the engine has no
// Daraja connection; axe on the desktop and on a phone.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { axeViolations, DESKTOP, getJson, launchBrowser, openInterface, PHONE, post, shot, startEngine } from './harness.js';

const CONFIRMATION =
  'ULF4AB1CD2 Confirmed.on 15/12/26 at 9:05 AMKsh1,250.00 received from 254712345678 JANE ONYANGO. New Account balance is Ksh15,430.00.';

let engine;
let browser;
const pageErrors = [];

before(async () => {
  engine = await startEngine();
  // What a forwarding phone would post: a real confirmation and a forgery.
  assert.equal((await post(engine, '/api/mpesa/sms', { from: 'MPESA', text: CONFIRMATION, receivedAt: '' })).ok, true);
  assert.equal((await post(engine, '/api/mpesa/sms', { from: '+254700111222', text: CONFIRMATION.replace('ULF4AB1CD2', 'ULF4AB1CD3'), receivedAt: '' })).ok, false);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
  assert.deepEqual(pageErrors, []);
});

async function openScreen(options) {
  const page = await openInterface(browser, engine, options, pageErrors);
  await page.click('#nav-mpesa-connection');
  await page.locator('#view-mpesa-connection').waitFor({ state: 'visible' });
  await page.locator('#sms-not-understood table').waitFor();
  return page;
}

describe('M-Pesa connection', () => {
  test('the forwarding phone is chosen and saved, its address shown with a QR code, and the forged message listed', async () => {
    const page = await openScreen({ viewport: DESKTOP });
    const v = page.locator('#view-mpesa-connection');
    assert.equal(await v.locator('#mpesa-source-none').isChecked(), true);
    await v.locator('#mpesa-source-phone').check();
    await v.locator('#sms-url').waitFor();
    const url = await v.locator('#sms-url').textContent();
    assert.match(url, /\/api\/mpesa\/sms\?key=[0-9a-f]{64}$/);
    assert.equal(await v.locator('img.sms-qr').isVisible(), true);
    await v.locator('[name=save-mpesa-connection]').click();
    await v.locator('.alert--ok').waitFor();
    const info = await getJson(engine, '/api/orvane/info');
    assert.equal(info.integrations.mpesaSmsSource, 'phone');

    const rows = v.locator('#sms-not-understood tbody tr');
    assert.equal(await rows.count(), 1);
    assert.match(await rows.first().textContent(), /\+254700111222/);
    // The test of a phone source tells when its last message came.
    await v.locator('[name=test-mpesa-connection]').click();
    await v.locator('.alert--ok').waitFor();
    assert.match(await v.locator('.alert').textContent(), /Last message at/);
    await shot(page, 'mpesa-connection-phone');
    await page.close();
  });

  test('Daraja shows its credentials masked and says plainly when the engine cannot reach it', async () => {
    const page = await openScreen({ viewport: DESKTOP });
    const v = page.locator('#view-mpesa-connection');
    await v.locator('#mpesa-source-sandbox').check();
    assert.equal(await v.locator('[name=darajaConsumerSecret]').getAttribute('type'), 'password');
    assert.equal(await v.locator('[name=darajaTillNumber]').isVisible(), true);
    await v.locator('[name=darajaKind]').selectOption('paybill');
    assert.equal(await v.locator('[name=darajaTillNumber]').isVisible(), false);
    await v.locator('[name=test-mpesa-connection]').click();
    // Either the engine's own answer or the plain word that it has none.
    await v.locator('.alert:not([hidden])').waitFor();
    assert.notEqual((await v.locator('.alert').textContent()).trim(), '');
    assert.notEqual((await v.locator('#daraja-status').textContent()).trim(), '');
    await page.close();
  });

  test('no serious or critical axe violation and no sideways scrolling on a phone', async () => {
    const found = [];
    for (const [size, options] of [
      ['desktop', { viewport: DESKTOP }],
      ['phone', { viewport: PHONE, isMobile: true, hasTouch: true }],
    ]) {
      const page = await openScreen(options);
      for (const source of ['phone', 'sandbox', 'modem']) {
        await page.locator(`#mpesa-source-${source}`).check();
        await page.waitForTimeout(150);
        for (const v of await axeViolations(page)) found.push(`${size} ${source}: ${v}`);
        if (size === 'phone') {
          const [width, inner] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
          assert.ok(width <= inner + 1, `${source} is ${width}px wide on a ${inner}px phone`);
        }
        await shot(page, `${size}-mpesa-connection-${source}`);
      }
      await page.close();
    }
    assert.deepEqual(found, []);
  });
});
