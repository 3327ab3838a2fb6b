// Customer payments at the counter, with the payment providers played by
// the stand-in service: an M-Pesa prompt through Paystack that turns paid and
// records the sale, a PayPal checkout, a cancel that stops the watching, the
// ways a request ends unpaid; customer cards kept and recalled at the
// counter; the business profile; and axe and the phone layout on each.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DESKTOP, PHONE, axeViolations, getJson, launchBrowser, openInterface, post, shot, startEngine, waitFor } from './harness.js';
import { startStandInService } from './stand_in_service.js';

const SECRET = 'sk_test_counterpay0000000001';
// The panel asks every 2.5 s.
const POLL_MS = 2500;

let service;
let engine;
let browser;
let page;
const pageErrors = [];

before(async () => {
  service = await startStandInService();
  engine = await startEngine({ env: service.env() });
  const saved = await post(engine, '/api/orvane/integrations', { paystackSecretKey: SECRET, paypalClientId: 'shop-client', paypalClientSecret: 'shop-paypal-secret', paypalMode: 'sandbox' });
  assert.equal(saved.ok, true);
  browser = await launchBrowser();
  page = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
  // A PayPal checkout opens in a tab of its own: closed at once here.
  page.context().on('page', (p) => p.close().catch(() => {}));
  await page.locator('#view-counter').waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
  if (service) await service.stop();
  assert.deepEqual(pageErrors, []);
});

async function open(view) {
  await page.click(`#nav-${view}`);
  await page.locator(`#view-${view}`).waitFor({ state: 'visible' });
}

const counter = () => page.locator('#view-counter');
const panel = () => page.locator('#pay-panel');

// Paystack as it answers a prompt: the charge is attempted, then each
// verify call gives the next status word (the last one repeats).
function answerPaystack({ words, charge = true, checkout = null }) {
  const verified = [];
  let minor = 0;
  service.reply('POST', '/charge', (req) => {
    minor = req.json.amount;
    if (!charge) return { status: 400, body: { status: false, message: 'Charge attempt failed' } };
    return { status: true, message: 'Charge attempted', data: { reference: req.json.reference, status: 'pay_offline', display_text: 'Please complete authorization process on your mobile number' } };
  });
  service.reply('POST', '/transaction/initialize', (req) => {
    minor = req.json.amount;
    if (!checkout) return { status: 401, body: { status: false, message: 'Invalid key' } };
    return { status: true, message: 'Authorization URL created', data: { authorization_url: checkout, access_code: 'ac_1', reference: req.json.reference } };
  });
  service.reply('GET', '/transaction/verify/*', (req) => {
    const reference = req.path.split('/').pop();
    const word = words[Math.min(verified.length, words.length - 1)];
    verified.push(reference);
    return {
      status: true,
      message: 'Verification successful',
      data: { reference, status: word, amount: minor, currency: 'KES', channel: 'mobile_money', gateway_response: word === 'success' ? 'Approved' : 'Awaiting customer authorisation' },
    };
  });
  return verified;
}

// A new sale on the counter, paid by request.
async function requestSale({ desc, amount, customer = '', phone = '' }) {
  await counter().locator('[name=clear-sale]').click();
  await counter().locator('[name=items-desc]').fill(desc);
  await counter().locator('[name=amount]').fill(String(amount));
  await counter().locator('[name=customer]').fill(customer);
  await counter().locator('[name=customer-phone]').fill(phone);
  await page.keyboard.press('Escape');
  await counter().locator('[data-mode=Request]').click();
  await panel().waitFor();
}

async function closeSheet() {
  await page.keyboard.press('Escape');
  await page.locator('dialog.sheet').waitFor({ state: 'detached' });
}

describe('customer cards', () => {
  test('added, found, edited and deleted on the Customers screen', async () => {
    await open('customers');
    const v = page.locator('#view-customers');
    await v.locator('.customer-count').filter({ hasText: '0 customers' }).waitFor();
    for (const [name, phone, email] of [
      ['Amina Hassan', '0712 345 678', 'amina@example.co.ke'],
      ['Brian Otieno', '0722 000 111', ''],
      ['Amos Kiptoo', '+254 733 555 999', ''],
    ]) {
      await v.locator('[name=customer-name]').fill(name);
      await v.locator('[name=customer-phone]').fill(phone);
      await v.locator('[name=customer-email]').fill(email);
      await v.locator('[name=customer-kraPin]').fill(name === 'Amina Hassan' ? 'p051234567q' : '');
      await v.locator('[name=save-customer]').click();
      await v.locator('.customer-row').filter({ hasText: name }).waitFor();
    }
    assert.match(await v.locator('.customer-form .alert--ok').innerText(), /Customer saved for instant recall!/);
    assert.equal(await v.locator('[name=customer-name]').inputValue(), '', 'the form is ready for the next card');
    // Newest first, the PIN upper-cased by the engine.
    assert.deepEqual(await v.locator('.customer-name').allInnerTexts(), ['Amos Kiptoo', 'Brian Otieno', 'Amina Hassan']);
    assert.match(await v.locator('.customer-row').filter({ hasText: 'Amina' }).innerText(), /PIN P051234567Q/);

    // Found by name or by digits of the phone.
    for (const [q, names] of [
      ['bri', ['Brian Otieno']],
      ['0733', ['Amos Kiptoo']],
      ['nobody', []],
    ]) {
      await v.locator('[name=customer-search]').fill(q);
      assert.deepEqual(await v.locator('.customer-name').allInnerTexts(), names, q);
    }
    assert.equal(await v.locator('.keyed-empty').innerText(), 'No customer matches.');
    await v.locator('[name=customer-search]').fill('');

    // Edited in place: the same card, not a second one.
    await v.locator('.customer-row').filter({ hasText: 'Brian' }).getByRole('button', { name: 'Edit Brian Otieno' }).click();
    assert.equal(await v.locator('#customer-form-title').innerText(), 'Edit Brian Otieno');
    await v.locator('[name=customer-notes]').fill('Pays on Fridays');
    await v.locator('[name=save-customer]').click();
    await v.locator('.customer-row').filter({ hasText: 'Pays on Fridays' }).waitFor();
    assert.equal(await v.locator('.customer-row').count(), 3);
    await shot(page, 'customers-desktop');

    // Deleted after a confirmation; a cancelled one keeps the card.
    const amos = v.locator('.customer-row').filter({ hasText: 'Amos' });
    await amos.getByRole('button', { name: 'Delete Amos Kiptoo' }).click();
    await page.locator('dialog.confirm').getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await v.locator('.customer-row').count(), 3);
    await amos.getByRole('button', { name: 'Delete Amos Kiptoo' }).click();
    await page.locator('dialog.confirm').getByRole('button', { name: 'Delete' }).click();
    await amos.waitFor({ state: 'detached' });
    assert.match(await v.locator('.alert--ok').last().innerText(), /Amos Kiptoo deleted\./);
    const stored = await getJson(engine, '/api/orvane/customers');
    assert.deepEqual(
      stored.customers.map((c) => [c.name, c.notes]),
      [
        ['Brian Otieno', 'Pays on Fridays'],
        ['Amina Hassan', ''],
      ],
    );
  });

  test('recalled at the counter by name or phone, filling customer and phone', async () => {
    await open('counter');
    await counter().locator('[name=clear-sale]').click();
    const name = counter().locator('[name=customer]');
    const phone = counter().locator('[name=customer-phone]');
    // By name: the list offers the card and Enter takes it.
    await name.fill('ami');
    const menu = page.locator('#counter-customer-menu-0');
    await menu.locator('li').first().waitFor();
    assert.deepEqual(await menu.locator('.combo-name').allInnerTexts(), ['Amina Hassan']);
    assert.equal(await name.getAttribute('aria-expanded'), 'true');
    await shot(page, 'counter-recall-desktop');
    assert.deepEqual(await axeViolations(page), []);
    await name.press('ArrowDown');
    assert.equal(await name.getAttribute('aria-activedescendant'), 'counter-customer-menu-0-0');
    await name.press('Enter');
    assert.equal(await name.inputValue(), 'Amina Hassan');
    assert.equal(await phone.inputValue(), '0712 345 678');
    assert.equal(await menu.isHidden(), true);
    // By phone, written with the country code: a click takes it.
    await counter().locator('[name=clear-sale]').click();
    await phone.fill('+254722');
    const byPhone = page.locator('#counter-customer-menu-1');
    await byPhone.locator('li').first().waitFor();
    await byPhone.locator('li').filter({ hasText: 'Brian Otieno' }).click();
    assert.equal(await name.inputValue(), 'Brian Otieno');
    assert.equal(await phone.inputValue(), '0722 000 111');
    // "Sell" on the Customers screen starts a sale for the customer.
    await counter().locator('[name=clear-sale]').click();
    await open('customers');
    await page.locator('#view-customers .customer-row').filter({ hasText: 'Amina' }).getByRole('button', { name: 'Sell to Amina Hassan' }).click();
    await counter().waitFor({ state: 'visible' });
    assert.equal(await name.inputValue(), 'Amina Hassan');
    assert.equal(await phone.inputValue(), '0712 345 678');
  });
});

describe('payment requests at the counter', () => {
  test('an M-Pesa prompt that turns paid records the sale with its reference', async () => {
    const verified = answerPaystack({ words: ['pending', 'send_otp', 'send_otp', 'success'] });
    const before = (await getJson(engine, '/api/state')).kpis;
    await requestSale({ desc: 'Sukari 2kg x 2', amount: 500 });
    // The recalled customer gives the phone and the e-mail of the prompt.
    await counter().locator('[name=customer]').fill('Amina');
    await page.locator('#counter-customer-menu-0 li').first().click();
    assert.match(await panel().locator('.pay-target').innerText(), /The M-Pesa prompt goes to 0712 345 678 for KES 500\.00\./);
    // Recording before the payment is refused.
    await counter().locator('[name=record-sale]').click();
    assert.match(await counter().locator('.sale-form > .alert').innerText(), /Send the payment request first/);

    await panel().locator('[name=request-payment]').click();
    await page.locator('#pay-panel[data-state=waiting]').waitFor();
    const reference = await panel().locator('.pay-ref .mono').innerText();
    assert.match(reference, /^MERCH_\d{14}_\d{3}$/);
    assert.match(await panel().locator('.pay-status').innerText(), /M-Pesa STK prompt sent to customer \(\+254712345678\)\. Watching for confirmation\.\.\./);
    const [charge] = service.received('/charge', 'POST');
    assert.equal(charge.headers.authorization, `Bearer ${SECRET}`);
    assert.deepEqual(
      { amount: charge.json.amount, currency: charge.json.currency, email: charge.json.email, mobile_money: charge.json.mobile_money, reference: charge.json.reference },
      { amount: 50000, currency: 'KES', email: 'amina@example.co.ke', mobile_money: { phone: '+254712345678', provider: 'mpesa' }, reference },
    );
    assert.equal(charge.json.metadata.description, 'Sukari 2kg x 2');
    await page.locator('#pay-panel[data-state=waiting] .pay-status').filter({ hasText: 'Status: send_otp' }).waitFor({ timeout: POLL_MS * 3 });
    await shot(page, 'counter-pay-waiting-desktop');
    assert.deepEqual(await axeViolations(page), [], 'the panel while it waits');

    // Paid: the sale is recorded at once and its receipt shown.
    const sheet = page.locator('dialog.sheet--receipt');
    await sheet.waitFor({ timeout: POLL_MS * 6 });
    const saleNo = (await sheet.locator('h2').innerText()).replace('Receipt ', '');
    assert.match(await sheet.locator('.receipt-view').innerText(), new RegExp(`Paystack M-Pesa ref ${reference}`));
    await closeSheet();
    await page.locator('#pay-panel[data-state=recorded]').waitFor();
    assert.match(await panel().locator('.pay-status').innerText(), new RegExp(`Receipt ${saleNo} · KES 500\\.00`));
    // Ready for the next sale, which has no phone yet.
    assert.match(await panel().locator('.pay-target').innerText(), /^No customer phone/);
    await shot(page, 'counter-pay-recorded-desktop');
    assert.ok(verified.every((r) => r === reference));
    // The watching has stopped.
    const asked = verified.length;
    await page.waitForTimeout(POLL_MS + 500);
    assert.equal(verified.length, asked);

    // Recorded under the provider's name, as money that is neither cash in
    // the drawer nor M-Pesa to the till: no code to check, no fraud row.
    const state = await getJson(engine, '/api/state');
    const sale = state.sales.find((s) => s.saleNo === saleNo);
    assert.deepEqual(
      { mode: sale.paymentMode, cash: sale.cashKES, mpesa: sale.mpesaKES, provider: [sale.provider, sale.providerKES], code: sale.mpesaCode, customer: sale.customerName },
      { mode: 'Paystack M-Pesa', cash: 0, mpesa: 0, provider: ['Paystack', 500], code: '', customer: 'Amina Hassan' },
    );
    assert.equal(state.kpis.fraudBlockedCount, before.fraudBlockedCount);
    assert.equal(state.kpis.cashSalesKES, before.cashSalesKES);
    assert.equal(state.kpis.paystackSalesKES, before.paystackSalesKES + 500);
    // In the sales list: its provider's part, its badge, and its receipt
    // carrying the reference.
    await open('sales');
    const row = page.locator(`#view-sales tr[data-sale="${saleNo}"]`);
    assert.match(await row.innerText(), /Paystack M-Pesa\s+Paystack 500\.00/);
    assert.equal(await row.locator('.pill--info').innerText(), 'Paid by Paystack');
    await row.getByRole('button', { name: saleNo }).click();
    await sheet.waitFor();
    assert.match(await sheet.locator('.receipt-view').innerText(), new RegExp(`Counter Note:\\s*Paystack M-Pesa ref ${reference}`));
    await closeSheet();
    await open('counter');
  });

  test('stopping the watch stops the verify calls and records nothing', async () => {
    const verified = answerPaystack({ words: ['pending'] });
    const sales = (await getJson(engine, '/api/state')).kpis.saleCount;
    await requestSale({ desc: 'Cement 50kg', amount: 850, customer: 'Brian Otieno', phone: '0722000111' });
    await panel().locator('[name=request-payment]').click();
    await page.locator('#pay-panel[data-state=waiting]').waitFor();
    await waitFor(() => verified.length >= 1, POLL_MS * 3);
    await panel().locator('[name=cancel-payment]').click();
    await page.locator('#pay-panel[data-state=cancelled]').waitFor();
    const asked = verified.length;
    assert.match(await panel().locator('.pay-status').innerText(), /Stopped watching[\s\S]*not recorded here[\s\S]*Reference MERCH_/);
    await shot(page, 'counter-pay-cancelled-desktop');
    await page.waitForTimeout(POLL_MS * 2 + 500);
    assert.equal(verified.length, asked, 'no verify call after the cancel');
    assert.equal((await getJson(engine, '/api/state')).kpis.saleCount, sales);
    // A new request can follow.
    assert.equal(await panel().locator('[name=request-payment]').isVisible(), true);
  });

  test('a request that ends unpaid says why and records nothing', async () => {
    const sales = (await getJson(engine, '/api/state')).kpis.saleCount;
    const cases = [
      // The customer declined the prompt.
      { words: ['pending', 'failed'], phone: '0722000111', state: 'failed', text: /The payment failed — Awaiting customer authorisation\. Nothing was recorded/ },
      // Paystack refused both the prompt and the checkout page.
      { words: ['pending'], charge: false, phone: '0722000111', state: 'failed', text: /Request not sent\s*Paystack rejected customer charge initiation\. Check your Merchant Paystack Secret Key and currency\./ },
      // No phone: a checkout page to share instead of a prompt.
      { words: ['abandoned'], phone: '', checkout: `${service.base}/checkout/ac_1`, state: 'waiting', text: /Paystack checkout link ready\. Watching live for customer payment confirmation\.\.\./ },
    ];
    for (const c of cases) {
      answerPaystack(c);
      await requestSale({ desc: 'Paint 4L', amount: 1200, phone: c.phone });
      if (!c.phone) assert.match(await panel().locator('.pay-target').innerText(), /No customer phone: Paystack makes a checkout page/);
      await panel().locator('[name=request-payment]').click();
      await page.locator(`#pay-panel[data-state=${c.state}]`).waitFor({ timeout: POLL_MS * 4 });
      await panel().locator('.pay-status').filter({ hasText: c.text }).waitFor().catch(async (e) => {
        throw new Error(`${e.message}\nThe panel says: ${await panel().locator('.pay-status').innerText()}`);
      });
      if (c.checkout) {
        assert.equal(await panel().locator('[data-action=open-checkout]').getAttribute('href'), c.checkout);
        await shot(page, 'counter-pay-checkout-desktop');
        await panel().locator('[name=cancel-payment]').click();
      }
      if (c.state === 'failed') assert.equal(await panel().locator('[name=request-payment]').isVisible(), true, 'a new request can follow');
      if (c.words.includes('failed')) await shot(page, 'counter-pay-failed-desktop');
    }
    assert.equal((await getJson(engine, '/api/state')).kpis.saleCount, sales);
  });

  test('a sale changed while waiting is recorded only once it matches the payment', async () => {
    answerPaystack({ words: ['pending', 'success'] });
    await requestSale({ desc: 'Gas refill 13kg', amount: 3200, customer: 'Brian Otieno', phone: '0722000111' });
    await panel().locator('[name=request-payment]').click();
    await page.locator('#pay-panel[data-state=waiting]').waitFor();
    await counter().locator('[name=amount]').fill('3500');
    await page.locator('#pay-panel[data-state=paid]').waitFor({ timeout: POLL_MS * 4 });
    assert.match(await panel().locator('.pay-status').innerText(), /Paid — sale not recorded[\s\S]*The customer paid KES 3,200\.00 but the sale now totals KES 3,500\.00/);
    await shot(page, 'counter-pay-mismatch-desktop');
    await counter().locator('[name=amount]').fill('3200');
    await panel().locator('[name=record-paid]').click();
    await page.locator('dialog.sheet--receipt').waitFor();
    await closeSheet();
    await page.locator('#pay-panel[data-state=recorded]').waitFor();
    const sale = (await getJson(engine, '/api/state')).sales[0];
    assert.deepEqual([sale.paymentMode, sale.totalKES, sale.itemsSummary], ['Paystack M-Pesa', 3200, 'Gas refill 13kg']);
  });

  test('a PayPal checkout is captured once approved and recorded with its order', async () => {
    const order = '5O190127TN364715T';
    const approve = `${service.base}/checkoutnow?token=${order}`;
    let looks = 0;
    service.reply('POST', '/v1/oauth2/token', { access_token: 'paypal-access', token_type: 'Bearer', expires_in: 32400 });
    service.reply('POST', '/v2/checkout/orders', { id: order, status: 'CREATED', links: [{ rel: 'self', href: `${service.base}/v2/checkout/orders/${order}` }, { rel: 'approve', href: approve }] });
    service.reply('GET', '/v2/checkout/orders/*', () => ({ id: order, status: ++looks < 2 ? 'CREATED' : 'APPROVED' }));
    service.reply('POST', '/v2/checkout/orders/*', { id: order, status: 'COMPLETED' });
    await requestSale({ desc: 'Solar lamp', amount: 1950, customer: 'Tourist' });
    await panel().locator('.pay-choice').filter({ hasText: 'PayPal checkout (USD)' }).click();
    await panel().locator('[name=request-payment]').click();
    assert.match(await panel().locator('.pay-status').innerText(), /Type the PayPal amount in US dollars/);
    await panel().locator('[name=paypal-usd]').fill('15');
    await panel().locator('[name=request-payment]').click();
    await page.locator('#pay-panel[data-state=waiting]').waitFor();
    assert.equal(await panel().locator('[data-action=open-checkout]').getAttribute('href'), approve);
    const [created] = service.received('/v2/checkout/orders', 'POST');
    assert.equal(created.json.purchase_units[0].amount.value, '15.00');
    await page.locator('dialog.sheet--receipt').waitFor({ timeout: POLL_MS * 4 });
    assert.match(await page.locator('dialog.sheet--receipt .receipt-view').innerText(), new RegExp(`PayPal order ${order} \\(USD 15\\.00\\)`));
    await closeSheet();
    assert.equal(service.received(`/v2/checkout/orders/${order}/capture`, 'POST').length, 1);
    const sale = (await getJson(engine, '/api/state')).sales[0];
    assert.deepEqual([sale.paymentMode, sale.cashKES, sale.mpesaKES, sale.provider, sale.providerKES], ['PayPal', 0, 0, 'PayPal', 1950]);
    // Back to the prompt for the next sale.
    await panel().locator('.pay-choice').filter({ hasText: 'M-Pesa prompt (Paystack)' }).click();
  });
});

describe('the business profile', () => {
  test('starts from the shop settings and keeps what is saved', async () => {
    await post(engine, '/api/settings', { shopName: 'Duka la Amani', kraPin: 'P051111111A', addressLine: 'Moi Avenue, Nairobi' });
    await open('business');
    const v = page.locator('#view-business');
    await waitFor(async () => (await v.locator('[name=profile-businessName]').inputValue()) === 'Duka la Amani');
    assert.equal(await v.locator('[name=profile-address]').inputValue(), 'Moi Avenue, Nairobi');
    assert.equal(await v.locator('.profile-note').isVisible(), true);
    await v.locator('[name=profile-phone]').fill('0700 123 456');
    await v.locator('[name=profile-registrationNo]').fill('  BN-XY12Z  ');
    await v.locator('[name=save-profile]').click();
    await v.locator('.alert--ok').filter({ hasText: 'Business details & Tax PIN saved.' }).waitFor();
    await shot(page, 'business-desktop');
    const stored = (await getJson(engine, '/api/orvane/business-profile')).profile;
    assert.deepEqual(
      [stored.businessName, stored.kraPin, stored.registrationNo, stored.phone, stored.address],
      ['Duka la Amani', 'P051111111A', 'BN-XY12Z', '0700 123 456', 'Moi Avenue, Nairobi'],
    );
    // A detail another part of the suite keeps is shown and kept.
    await post(engine, '/api/orvane/business-profile', { tillNumber: '522533' });
    await page.reload();
    await open('business');
    await v.locator('[name=profile-extra-tillNumber]').waitFor();
    assert.equal(await v.locator('[name=profile-extra-tillNumber]').inputValue(), '522533');
    assert.equal(await v.locator('[name=profile-registrationNo]').inputValue(), 'BN-XY12Z');
    assert.equal(await v.locator('.profile-note').isVisible(), false);
  });
});

describe('accessibility and the phone layout', () => {
  for (const [size, options] of [
    ['desktop', { viewport: DESKTOP }],
    ['phone', { viewport: PHONE, isMobile: true, hasTouch: true }],
  ]) {
    test(`customers, business profile and the counter's payment panel at ${size} size`, async () => {
      const p = await openInterface(browser, engine, options, pageErrors);
      try {
        await p.locator('#view-counter').waitFor();
        const found = [];
        const check = async (name) => {
          for (const v of await axeViolations(p)) found.push(`${name}: ${v}`);
          const width = await p.evaluate(() => document.documentElement.scrollWidth);
          assert.ok(width <= options.viewport.width + 1, `${name} is ${width}px wide at ${size} size`);
          await shot(p, `${name}-${size}`);
        };
        for (const id of ['customers', 'business']) {
          await p.click(`#nav-${id}`);
          await p.locator(`#view-${id} ${id === 'customers' ? '.customer-row' : '[name=profile-businessName]'}`).first().waitFor();
          await p.waitForTimeout(150);
          await check(`${id}-screen`);
        }
        await p.click('#nav-customers');
        await p.locator('#view-customers .customer-row').first().getByRole('button', { name: /^Edit / }).click();
        await check('customers-editing');
        await p.click('#nav-counter');
        await p.locator('#view-counter [data-mode=Request]').click();
        await p.locator('#pay-panel').waitFor();
        await check('counter-pay-panel');
        await p.locator('#pay-panel .pay-choice').filter({ hasText: 'PayPal' }).click();
        await check('counter-pay-paypal');
        // Waiting for a checkout page to be paid, the longest the panel gets.
        answerPaystack({ words: ['pending'], checkout: `${service.base}/checkout/ac_2` });
        await p.locator('#pay-panel .pay-choice').filter({ hasText: 'M-Pesa prompt' }).click();
        await p.locator('#view-counter [name=amount]').fill('1500');
        await p.locator('#pay-panel [name=request-payment]').click();
        await p.locator('#pay-panel[data-state=waiting] [data-action=copy-checkout]').waitFor();
        await check('counter-pay-waiting');
        await p.locator('#pay-panel [name=cancel-payment]').click();
        await p.locator('#pay-panel[data-state=cancelled]').waitFor();
        assert.deepEqual(found, []);
      } finally {
        await p.close();
      }
    });
  }
});

// Last: staff access stays on once turned on.
describe('with staff access on', () => {
  // Opens the interface signed in as a staff member.
  async function signedIn(userId, pin) {
    const reply = await post(engine, '/api/orvane/rbac/login', { userId, pin });
    assert.ok(reply.token, JSON.stringify(reply));
    const p = await openInterface(browser, engine, { viewport: DESKTOP }, pageErrors);
    // Once the page has read the staff settings (it drops a token it finds
    // while a reply without a session arrives).
    await p.locator('body.is-locked').waitFor({ state: 'attached' });
    await p.evaluate((t) => sessionStorage.setItem('orvane.staffToken', t), reply.token);
    await p.reload();
    await p.locator('#nav-customers').waitFor();
    return p;
  }

  test('a cashier keeps cards but deletes none and has no business profile; the owner does both', async () => {
    const staff = [
      { id: 'usr-admin', name: 'Admin / Owner', username: 'admin', roleId: 'admin', active: true, pin: '1234' },
      { id: 'usr-mary', name: 'Mary Wanjiku', username: 'mary', roleId: 'cashier', active: true, pin: '2222' },
    ];
    assert.equal((await post(engine, '/api/orvane/rbac/save', { enabled: true, users: staff })).ok, true);

    const cashier = await signedIn('mary', '2222');
    try {
      assert.equal(await cashier.locator('#nav-business').count(), 0);
      await cashier.click('#nav-customers');
      const v = cashier.locator('#view-customers');
      await v.locator('.customer-row').first().waitFor();
      assert.equal(await v.getByRole('button', { name: /^Delete / }).count(), 0);
      await v.locator('[name=customer-name]').fill('Wanjiru Kamau');
      await v.locator('[name=customer-phone]').fill('0711 222 333');
      await v.locator('[name=save-customer]').click();
      await v.locator('.customer-row').filter({ hasText: 'Wanjiru Kamau' }).waitFor();
    } finally {
      await cashier.close();
    }

    const owner = await signedIn('admin', '1234');
    try {
      await owner.click('#nav-business');
      const b = owner.locator('#view-business');
      await waitFor(async () => (await b.locator('[name=profile-phone]').inputValue()) === '0700 123 456');
      await b.locator('[name=profile-email]').fill('duka@example.co.ke');
      await b.locator('[name=save-profile]').click();
      await b.locator('.alert--ok').waitFor();
      // The session token that rode in the save is no detail of the business.
      const profile = (await getJson(engine, '/api/orvane/business-profile')).profile;
      assert.equal(profile.email, 'duka@example.co.ke');
      assert.equal('_orvToken' in profile, false);
      assert.equal(await b.locator('[name^=profile-extra-_orv]').count(), 0);

      await owner.click('#nav-customers');
      const wanjiru = owner.locator('#view-customers .customer-row').filter({ hasText: 'Wanjiru Kamau' });
      await wanjiru.getByRole('button', { name: 'Delete Wanjiru Kamau' }).click();
      await owner.locator('dialog.confirm').getByRole('button', { name: 'Delete' }).click();
      await wanjiru.waitFor({ state: 'detached' });
    } finally {
      await owner.close();
    }
  });
});
