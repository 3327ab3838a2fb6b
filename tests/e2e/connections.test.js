// Connections, messages and team sync with the real program, its outside
// services played by the recording stand-in: secrets saved, shown masked
// and kept when the boxes are left empty; an SMS through MSpace landing in
// the log; a WhatsApp message opened on this device; a team sync run and
// refused; a file of actions taken in; axe and the phone layout on each
// screen.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { axeViolations, DESKTOP, getJson, launchBrowser, openInterface, PHONE, post, shot, startEngine } from './harness.js';
import { startStandInService } from './stand_in_service.js';

const SCREENS = ['connections', 'messages', 'sync'];

// Secrets long enough that their masks show only a few letters of them.
const PAYSTACK_SECRET = 'sk_test_4f1c9a0b7e6d5c3b2a19';
const MSPACE_KEY = 'msp-key-8d7c6b5a4e3f1029';
const TWILIO_TOKEN = 'twl-token-55aa66bb77cc88dd';

let service;
let engine;
let browser;
let slug;
const pageErrors = [];

before(async () => {
  service = await startStandInService();
  engine = await startEngine({ env: service.env() });
  await post(engine, '/api/sale', { itemsDesc: 'Unga 2kg x 2', paymentMode: 'Cash', cashKES: 380 });
  await post(engine, '/api/credit-sale', { customerName: 'Peter Otieno', phone: '0711222333', creditLimitKES: 5000, amountKES: 1200, dueDate: '2026-12-31' });
  slug = (await getJson(engine, '/api/orvane/info')).appSlug;
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (engine) await engine.stop();
  if (service) await service.stop();
  assert.deepEqual(pageErrors, []);
});


// The engine's calls to the stand-in run through a child process each: on a
// busy machine a reply may take a while.
async function openPage(options) {
  const page = await openInterface(browser, engine, options, pageErrors);
  page.setDefaultTimeout(30000);
  return page;
}

async function openScreen(page, id) {
  await page.click(`#nav-${id}`);
  await page.locator(`#view-${id}`).waitFor({ state: 'visible' });
  if (id === 'connections') await page.locator('#view-connections .secret-state span').first().waitFor();
  if (id === 'sync') await page.locator('#view-sync [data-fact=last-sync]').waitFor();
  if (id === 'messages') await page.locator('#view-messages .sms-log table').waitFor();
}

// The page's whole text and every box's value: where a secret must not be.
async function everythingOnPage(page) {
  return page.evaluate(() => document.documentElement.outerHTML + [...document.querySelectorAll('input, textarea')].map((el) => el.value).join('\n'));
}

async function confirmDialog(page) {
  await page.locator('dialog.confirm[open] .btn--danger').click();
  await page.locator('dialog.confirm').waitFor({ state: 'detached' });
}

describe('connections', () => {
  test('secrets saved are shown masked after a reload, kept when the boxes stay empty, and cleared on request', async () => {
    service.reply('POST', '/mspace/send', { message: [{ status: 111, recipient: '254711222333' }] });
    service.reply('POST', '/2010-04-01/Accounts/*', { sid: 'SM1' });
    const page = await openPage({ viewport: DESKTOP });
    await openScreen(page, 'connections');
    const v = page.locator('#view-connections');
    await v.locator('[name=paystackPublicKey]').fill('pk_test_public123');
    await v.locator('[name=paystackSecretKey]').fill(PAYSTACK_SECRET);
    await v.locator('[name=mspaceUsername]').fill('dukashop');
    await v.locator('[name=mspaceSenderId]').fill('DUKA');
    await v.locator('[name=mspaceApiKey]').fill(MSPACE_KEY);
    await v.locator('[name=smsProvider]').selectOption('twilio');
    await v.locator('[name=sms-accountSid]').fill('AC123');
    await v.locator('[name=sms-authToken]').fill(TWILIO_TOKEN);
    await v.locator('[name=sms-fromNumber]').fill('+15005550006');
    await v.locator('[name=save-connections]').click();
    await v.locator('.alert--ok').filter({ hasText: 'Saved Paystack, MSpace Bulk SMS & Hardware preferences.' }).waitFor();

    await page.reload();
    await openScreen(page, 'connections');
    const masks = await v.locator('.secret-mask').allTextContents();
    assert.deepEqual(masks.sort(), ['********1029', '********2a19', '********88dd'].sort());
    assert.equal(await v.locator('[name=paystackPublicKey]').inputValue(), 'pk_test_public123');
    assert.equal(await v.locator('[name=smsProvider]').inputValue(), 'twilio');
    assert.equal(await v.locator('[name=sms-accountSid]').inputValue(), 'AC123');
    for (const secret of [PAYSTACK_SECRET, MSPACE_KEY, TWILIO_TOKEN]) assert.ok(!(await everythingOnPage(page)).includes(secret), 'a secret reached the page');
    await shot(page, 'desktop-connections-saved');

    // Saved again with every secret box empty: the stored secrets stay, and
    // the senders still use them.
    await v.locator('[name=mspaceSenderId]').fill('DUKA2');
    await v.locator('[name=save-connections]').click();
    await v.locator('.alert--ok').waitFor();
    const sent = service.requests.length;
    await post(engine, '/api/orvane/sms/send', { recipient: '0711222333', message: 'Test' });
    await post(engine, '/api/orvane/messaging/send', { channel: 'sms', recipient: '0711222333', message: 'Test' });
    const mspace = service.requests.slice(sent).find((r) => r.path === '/mspace/send');
    const twilio = service.requests.slice(sent).find((r) => r.path.startsWith('/2010-04-01/'));
    assert.equal(mspace.headers.apikey, MSPACE_KEY);
    assert.equal(mspace.json.senderId, 'DUKA2');
    assert.equal(twilio.headers.authorization, `Basic ${Buffer.from(`AC123:${TWILIO_TOKEN}`).toString('base64')}`);

    // Clear buttons: the Paystack secret and the Twilio token go, the MSpace key stays.
    await v.locator('[name=clear-paystackSecretKey]').click();
    await confirmDialog(page);
    await v.locator('.alert--ok').filter({ hasText: 'The Paystack secret key was cleared.' }).waitFor();
    await v.locator('[name=clear-sms-authToken]').click();
    await confirmDialog(page);
    await v.locator('.alert--ok').filter({ hasText: 'The Twilio auth token was cleared.' }).waitFor();
    const info = (await getJson(engine, '/api/orvane/info')).integrations;
    assert.equal(info.paystackSecretConfigured, false);
    assert.equal(info.mspaceApiKeyConfigured, true);
    assert.equal(info.smsProviderConfig.authToken, '');
    assert.equal(info.smsProviderConfig.accountSid, 'AC123');
    assert.deepEqual(await v.locator('.secret-mask').allTextContents(), ['********1029']);
    await page.close();
  });
});

describe('messages', () => {
  test('an SMS through MSpace is confirmed on screen and appears in the SMS log; a reminder is written from the account', async () => {
    await post(engine, '/api/orvane/integrations', { smsProvider: 'mspace', mspaceUsername: 'dukashop', mspaceSenderId: 'DUKA', mspaceApiKey: MSPACE_KEY, defaultSmsChannel: 'mspace' });
    service.reply('POST', '/mspace/send', { message: [{ status: 111, recipient: '254711222333' }, { status: 103, recipient: '254700000000' }] });
    const page = await openPage({ viewport: DESKTOP });
    await openScreen(page, 'messages');
    const v = page.locator('#view-messages');
    await v.locator('.reminder-list [name=remind]').first().click();
    assert.equal(await v.locator('[name=recipient]').inputValue(), '254711222333');
    const text = await v.locator('[name=message]').inputValue();
    assert.match(text, /^Dear Peter Otieno, your balance with .* is KES 1,200\.00, due 2026-12-31\./);
    await v.locator('[name=recipient]').fill('254711222333,254700000000');
    const before = service.received('/mspace/send').length;
    await v.locator('[name=send-message]').click();
    await v.locator('.alert--ok').filter({ hasText: 'MSpace Bulk SMS v2 dispatched: 1/2 recipient(s) confirmed (status 111).' }).waitFor();
    const request = service.received('/mspace/send').slice(before)[0];
    assert.equal(request.json.message, text);
    assert.equal(request.json.recipient, '254711222333,254700000000');
    const row = v.locator('.sms-log tbody tr').first();
    await row.filter({ hasText: 'Sent (111)' }).waitFor();
    assert.match(await row.textContent(), /MSpace Bulk SMS v2.*1\/2 message\(s\) accepted by MSpace v2/);
    await shot(page, 'desktop-messages-sent');

    // The service refusing: the engine's message, and a failed row.
    service.reply('POST', '/mspace/send', { status: 401, body: { error: 'bad key' } });
    await v.locator('[name=send-message]').click();
    await v.locator('.alert--error').filter({ hasText: 'Could not send via MSpace (error 401)' }).waitFor();
    await v.locator('.sms-log tbody tr').first().filter({ hasText: 'Failed (HTTP 401)' }).waitFor();
    await page.close();
  });

  test('a receipt by WhatsApp on this device opens wa.me with the text; an e-mail without a provider set up is refused with its reason', async () => {
    await post(engine, '/api/orvane/integrations', { waProvider: 'direct_wa' });
    const page = await openPage({ viewport: DESKTOP });
    await page.evaluate(() => {
      window.__opened = [];
      window.open = (url) => {
        window.__opened.push(url);
        return null;
      };
    });
    await openScreen(page, 'messages');
    const v = page.locator('#view-messages');
    await v.locator('[name=channel]').selectOption('whatsapp');
    const sale = await v.locator('[name=receipt-sale] option').nth(1).getAttribute('value');
    await v.locator('[name=receipt-sale]').selectOption(sale);
    const text = await v.locator('[name=message]').inputValue();
    assert.ok(text.includes(`receipt ${sale}`) && text.includes('Total KES 380.00 paid by Cash'), text);
    await v.locator('[name=recipient]').fill('0712 345 678');
    await v.locator('[name=send-message]').click();
    await v.locator('.alert--ok').filter({ hasText: 'Opening WhatsApp directly.' }).waitFor();
    const expected = `https://wa.me/254712345678?text=${encodeURIComponent(text)}`;
    assert.deepEqual(await page.evaluate(() => window.__opened), [expected]);
    assert.equal(await v.locator('[data-action=open-whatsapp]').getAttribute('href'), expected);

    await v.locator('[name=channel]').selectOption('email');
    assert.equal(await v.locator('[name=subject]').isVisible(), true);
    await v.locator('[name=recipient]').fill('peter@example.com');
    await v.locator('[name=send-message]').click();
    await v.locator('.alert--error').filter({ hasText: 'Save your Email provider settings first.' }).waitFor();
    await page.close();
  });
});

describe('team sync', () => {
  test('sync now shows the service reply and the last sync; a refusal shows the service message; the passkey never reaches the page', async () => {
    // One queued customer card: what a replayed action may do is the
    // engine's own tests' business; here the screen shows how many went
    // through.
    let answer = { ok: true, queued_actions: [{ path: '/api/orvane/customers', body: { name: 'Wanjiru Kamau' } }] };
    service.reply('POST', `/api/suite/${slug}/cloud-sync/push`, () => answer);
    const page = await openPage({ viewport: DESKTOP });
    await openScreen(page, 'sync');
    const v = page.locator('#view-sync');
    assert.equal(await v.locator('[data-fact=last-sync]').textContent(), 'Never');

    // Too short a room code is refused before anything is sent.
    await v.locator('[name=syncRoomCode]').fill('abc');
    await v.locator('[name=syncPasskey]').fill('Secret-Pass-42');
    await v.locator('[name=sync-now]').click();
    await v.locator('.alert--error').filter({ hasText: 'at least 4 characters each' }).waitFor();
    assert.equal(service.received(`/api/suite/${slug}/cloud-sync/push`).length, 0);

    await v.locator('[name=syncRoomCode]').fill('duka7');
    await v.locator('[name=sync-now]').click();
    // Five outside calls in a row (state, push, replay, state, push): slow on a busy machine.
    await v.locator('.alert--ok').filter({ hasText: 'Cloud Sync completed (1 mobile action(s) merged).' }).waitFor({ timeout: 45000 });
    await v.locator('.sync-result').filter({ hasText: 'DUKA7' }).waitFor();
    const pushed = service.received(`/api/suite/${slug}/cloud-sync/push`)[0].json;
    assert.equal(pushed.room_code, 'DUKA7');
    assert.equal(pushed.passkey, 'Secret-Pass-42');
    assert.match(await v.locator('[data-fact=last-sync]').textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await shot(page, 'desktop-sync-done');

    await page.reload();
    await openScreen(page, 'sync');
    assert.equal(await v.locator('[name=syncRoomCode]').inputValue(), 'DUKA7');
    assert.ok((await v.locator('.hint').filter({ hasText: 'A passkey is saved' }).count()) === 1);
    assert.ok(!(await everythingOnPage(page)).includes('Secret-Pass-42'));

    // The stored passkey is used when the box stays empty; the service's
    // refusal comes back as it said it.
    answer = { status: 403, body: { ok: false, error: 'Wrong passkey for this room.' } };
    await v.locator('[name=sync-now]').click();
    await v.locator('.alert--error').filter({ hasText: 'Wrong passkey for this room.' }).waitFor({ timeout: 30000 });
    const again = service.received(`/api/suite/${slug}/cloud-sync/push`).at(-1).json;
    assert.equal(again.passkey, 'Secret-Pass-42');
    await page.close();
  });

  test('a file of actions is taken in, and a file without actions is refused', async () => {
    const page = await openPage({ viewport: DESKTOP });
    await openScreen(page, 'sync');
    const v = page.locator('#view-sync');
    const file = (name, data) => ({ name, mimeType: 'application/json', buffer: Buffer.from(typeof data === 'string' ? data : JSON.stringify(data)) });
    const input = v.locator('input[type=file]');
    // A customer card is a counter action and is taken in; the one to a
    // sync route is left out.
    await input.setInputFiles(
      file('queue.json', { actions: [{ path: '/api/orvane/customers', body: { name: 'Amina Otieno' } }, { path: '/api/orvane/sync/import' }] }),
    );
    await v.locator('.sync-side .alert:not([hidden])').waitFor({ timeout: 45000 });
    assert.equal(
      await v.locator('.sync-side .alert').textContent(),
      '1 of 2 action(s) taken in. 1 left out (only sales, payments, stock, credit, returns and customers are taken in).',
    );
    for (const [name, data, message] of [
      ['state.json', { ok: true, state: {} }, 'holds no actions'],
      ['broken.json', '{"actions": [', 'could not be read as JSON'],
    ]) {
      await input.setInputFiles(file(name, data));
      await v.locator('.alert--error').filter({ hasText: message }).waitFor();
    }
    const href = await v.locator('[data-action=sync-export]').getAttribute('href');
    assert.equal(href, '/api/orvane/sync/export');
    await page.close();
  });
});

describe('layout and accessibility', () => {
  test('no serious or critical axe violation and no sideways scrolling on a phone', async () => {
    const found = [];
    for (const [size, options] of [
      ['desktop', { viewport: DESKTOP }],
      ['phone', { viewport: PHONE, isMobile: true, hasTouch: true }],
    ]) {
      const page = await openPage(options);
      for (const id of SCREENS) {
        await openScreen(page, id);
        await page.waitForTimeout(150);
        for (const v of await axeViolations(page)) found.push(`${size} ${id}: ${v}`);
        if (size === 'phone') {
          const [width, inner] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
          assert.ok(width <= inner + 1, `${id} is ${width}px wide on a ${inner}px phone`);
        }
        await shot(page, `${size}-${id}`);
      }
      await page.close();
    }
    assert.deepEqual(found, []);
  });
});
