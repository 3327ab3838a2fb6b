// The M-Pesa prompt through the shop's own Daraja account, from the counter
// to the receipt, with the platform played by the stand-in service: a prompt
// that the customer pays (the query says "being processed" first, as the
// platform does with HTTP 500), one the customer cancels, and a cashier who
// stops watching; axe on the counter with the panel in view.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, axeViolations, getJson, launchBrowser, openInterface, post, shot, startEngine } from './harness.js';
import { startStandInService } from './stand_in_service.js';

const SHORTCODE = '174379';
// The panel asks every 4 s; the engine asks the platform at most every 3 s.
const POLL_MS = 4000;

let service;
let engine;
let browser;
let page;
const pageErrors = [];
// What the stand-in's next prompts end with, and how often the query says
// "being processed" first.
let outcome = { code: '0', pending: 1 };
const prompts = new Map();

before(async () => {
  service = await startStandInService();
  service.reply('GET', '/oauth/v1/generate', { access_token: 'e2e-token', expires_in: '3599' });
  service.reply('POST', '/mpesa/stkpush/v1/processrequest', (req) => {
    const id = `ws_CO_E2E${prompts.size + 1}`;
    prompts.set(id, { ...outcome });
    return { MerchantRequestID: `m-${id}`, CheckoutRequestID: id, ResponseCode: '0', ResponseDescription: 'Success. Request accepted for processing', CustomerMessage: 'Success. Request accepted for processing' };
  });
  service.reply('POST', '/mpesa/stkpushquery/v1/query', (req) => {
    const prompt = prompts.get(req.json && req.json.CheckoutRequestID);
    if (!prompt) return { status: 400, body: { requestId: 'x', errorCode: '400.002.02', errorMessage: 'Bad Request - Invalid CheckoutRequestID' } };
    if (prompt.pending > 0) {
      prompt.pending -= 1;
      return { status: 500, body: { requestId: req.json.CheckoutRequestID, errorCode: '500.001.1001', errorMessage: 'The transaction is being processed' } };
    }
    return { ResponseCode: '0', ResponseDescription: 'The service request has been accepted successsfully', CheckoutRequestID: req.json.CheckoutRequestID, ResultCode: prompt.code, ResultDesc: prompt.code === '0' ? 'The service request is processed successfully.' : 'Request cancelled by user' };
  });
  engine = await startEngine({ env: { ...service.env(), TENDARO_DARAJA_BASE: service.base } });
  const saved = await post(engine, '/api/orvane/integrations', {
    darajaMode: 'sandbox',
    darajaConsumerKey: 'e2e-consumer-key',
    darajaConsumerSecret: 'e2e-consumer-secret',
    darajaPasskey: 'e2e-passkey',
    darajaShortcode: SHORTCODE,
    darajaPullSeconds: 3600,
  });
  assert.equal(saved.ok, true);
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  await page.locator('#view-counter').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
  if (service) await service.stop();
  assert.deepEqual(pageErrors, []);
});

const counter = () => page.locator('#view-counter');
const panel = () => page.locator('#stk-panel');

async function fillSale(desc, amount, phone) {
  await counter().locator('[name=items-desc]').fill(desc);
  await counter().locator('[name=amount]').fill(String(amount));
  await counter().locator('[name=customer-phone]').fill(phone);
}

describe('M-Pesa prompt from the counter', () => {
  test('a paid prompt records the sale and shows its receipt', async () => {
    outcome = { code: '0', pending: 1 };
    await panel().waitFor({ state: 'visible' });
    assert.deepEqual(await axeViolations(page), []);
    await fillSale('Sugar 2kg', 250, '0722 000 111');
    await counter().locator('[name=stk-push]').click();
    await page.locator('#stk-panel[data-state=pending]').waitFor();
    assert.match(await page.locator('#stk-status').innerText(), /Prompt sent to 254722000111 for KES 250\.00/);
    await shot(page, 'desktop-counter-stk-pending');
    assert.deepEqual(await axeViolations(page), []);

    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor({ timeout: POLL_MS * 5 });
    assert.match(await sheet.locator('.sheet-sub').innerText(), /Total KES 250\.00/);
    const receipt = await sheet.locator('.receipt-view').innerText();
    assert.match(receipt, /VERIFIED & LOCKED/);
    assert.match(receipt, /WS_CO_E2E1/);
    assert.match(receipt, /Sugar 2kg/);
    await page.keyboard.press('Escape');
    await page.locator('#stk-panel[data-state=recorded]').waitFor();

    const push = service.received('/mpesa/stkpush/v1/processrequest', 'POST')[0].json;
    assert.deepEqual([push.Amount, push.PhoneNumber, push.BusinessShortCode, push.TransactionType], [250, '254722000111', SHORTCODE, 'CustomerPayBillOnline']);
    const sale = (await getJson(engine, '/api/state')).sales[0];
    assert.deepEqual([sale.totalKES, sale.mpesaCode, sale.verifiedMpesa], [250, 'WS_CO_E2E1', true]);
  });

  test('a prompt the customer cancels is said in plain words and records nothing', async () => {
    outcome = { code: '1032', pending: 0 };
    await fillSale('Rice 5kg', 900, '0733000222');
    await counter().locator('[name=stk-push]').click();
    await page.locator('#stk-panel[data-state=failed]').waitFor({ timeout: POLL_MS * 3 });
    assert.match(await page.locator('#stk-status').innerText(), /The customer cancelled the prompt on the phone\./);
    assert.equal((await getJson(engine, '/api/state')).sales.length, 1);
  });

  test('the cashier can stop watching, and the phone may be asked again', async () => {
    outcome = { code: '0', pending: 1000 };
    await fillSale('Rice 5kg', 900, '0733000222');
    await counter().locator('[name=stk-push]').click();
    await page.locator('#stk-panel[data-state=pending]').waitFor();
    await counter().locator('[name=stk-cancel]').click();
    await page.locator('#stk-panel[data-state=cancelled]').waitFor();
    assert.match(await page.locator('#stk-status').innerText(), /Stopped watching/);
    await counter().locator('[name=stk-push]').click();
    await page.locator('#stk-panel[data-state=pending]').waitFor();
    await counter().locator('[name=stk-cancel]').click();
    await page.locator('#stk-panel[data-state=cancelled]').waitFor();
  });
});
