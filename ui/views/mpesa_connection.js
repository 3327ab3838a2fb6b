// M-Pesa connection (the owner's): where the shop's M-Pesa payments come
// from when no public address can reach this computer. One source of five:
// none, the GSM modem with the till's SIM, a phone that forwards the till's
// SMS over the shop's Wi-Fi, or Daraja (sandbox or production) with the
// shop's own credentials. Secrets are never shown or sent back: the screen
// shows the engine's masked form and a box left empty keeps the stored one.
// The Daraja routes may be missing from an older engine: the screen then
// says so plainly instead of failing.
import { call, get } from '../api.js';
import { card, sectionHead } from '../components.js';
import { alertBox, button, clear, field, h, input, select, table } from '../dom.js';
import { confirmAction, runAction, secretField } from '../forms.js';

const view = { id: 'mpesa-connection', label: 'M-Pesa connection', icon: 'mobile', mount, shown };
export default view;

const SAVE = '/api/orvane/integrations';
const NOT_IN_ENGINE = 'This version of the engine does not offer the Daraja connection yet.';

// The five sources and the two settings each one saves.
const SOURCES = [
  ['none', 'None', 'Payments come from the C2B callback, typed confirmations and statements only.', { mpesaSmsSource: 'off', darajaMode: 'off' }],
  ['modem', 'SMS: GSM modem with the till\u2019s SIM', 'The confirmation SMS reach a USB GSM modem plugged into this computer.', { mpesaSmsSource: 'modem', darajaMode: 'off' }],
  ['phone', 'SMS: forwarding phone', 'A phone with the till\u2019s SIM forwards each confirmation SMS over the shop\u2019s Wi-Fi.', { mpesaSmsSource: 'phone', darajaMode: 'off' }],
  ['sandbox', 'Daraja sandbox (testing)', 'Safaricom\u2019s test service, with test credentials.', { mpesaSmsSource: 'off', darajaMode: 'sandbox' }],
  ['production', 'Daraja production', 'The live service: payments are pulled every few seconds with the shop\u2019s credentials.', { mpesaSmsSource: 'off', darajaMode: 'production' }],
];

// The Daraja secrets: [setting, label].
const SECRETS = [
  ['darajaConsumerKey', 'Consumer key'],
  ['darajaConsumerSecret', 'Consumer secret'],
  ['darajaPasskey', 'Passkey (M-Pesa prompts)'],
];

let ui = null;

const text = (v) => (typeof v === 'string' ? v : '');
const isDaraja = (source) => source === 'sandbox' || source === 'production';

// A reply of a route the engine does not have.
const missing = (reply) => reply && reply.error === 'Unknown request.';

function sourceOf(info) {
  const daraja = text(info.darajaMode).toLowerCase();
  if (daraja === 'sandbox' || daraja === 'production') return daraja;
  const sms = text(info.mpesaSmsSource).toLowerCase();
  return sms === 'modem' || sms === 'phone' ? sms : 'none';
}

function chosen() {
  const checked = ui.sourceBox.querySelector('input[name="mpesa-source"]:checked');
  return checked ? checked.value : 'none';
}

function sourceChoices() {
  const box = h('fieldset', { class: 'mpesa-sources' }, h('legend', { text: 'Where M-Pesa payments come from' }));
  for (const [value, label, hint] of SOURCES) {
    const id = `mpesa-source-${value}`;
    const radio = h('input', { type: 'radio', name: 'mpesa-source', value, id, 'aria-describedby': `${id}-hint` });
    radio.addEventListener('change', () => showParts());
    box.append(h('div', { class: 'choice' }, radio, h('label', { for: id, text: label }), h('div', { class: 'hint', id: `${id}-hint`, text: hint })));
  }
  return box;
}

function mount(root, ctx) {
  ui = { info: {}, secrets: {}, ctx, shellCall: (body) => ctx.shell.suiteCall('POST', SAVE, body) };
  ui.alert = alertBox();
  ui.sourceBox = sourceChoices();
  const save = button('Save', { class: 'btn btn--primary', name: 'save-mpesa-connection' }, 'check');
  save.addEventListener('click', () => runAction({ button: save, alert: ui.alert, work: () => ui.shellCall(collect()), success: 'M-Pesa connection saved.', after: () => reload() }));
  const test = button('Test connection', { class: 'btn', name: 'test-mpesa-connection' }, 'stethoscope');
  test.addEventListener('click', () => testConnection(test));

  for (const [name, label] of SECRETS) ui.secrets[name] = secretField(label, name);
  ui.kind = select([['till', 'Till (Buy Goods)'], ['paybill', 'Paybill']], { name: 'darajaKind' });
  ui.kind.addEventListener('change', () => showParts());
  ui.shortcode = input({ name: 'darajaShortcode', inputmode: 'numeric', class: 'mono' });
  ui.till = input({ name: 'darajaTillNumber', inputmode: 'numeric', class: 'mono' });
  ui.pullSeconds = input({ name: 'darajaPullSeconds', type: 'number', min: '10', max: '3600', inputmode: 'numeric' });
  ui.tillField = field('Till number', ui.till, 'The number customers pay to.');
  ui.shortcodeField = field('Store number', ui.shortcode, 'The store (or head office) number Safaricom gave at Go-Live.');
  const register = button('Register for Pull', { class: 'btn btn--ghost', name: 'register-daraja' }, 'link');
  register.addEventListener('click', () => registerPull(register));
  ui.darajaStatus = h('div', { class: 'mpesa-status', id: 'daraja-status', role: 'status' });
  ui.daraja = card(
    'Daraja credentials',
    'key',
    h('p', { class: 'card-note', text: 'From the shop\u2019s app on the Daraja portal. They are stored protected on this computer and never shown again.' }),
    h('div', { class: 'form-grid form-grid--2' }, ui.secrets.darajaConsumerKey.el, ui.secrets.darajaConsumerSecret.el, ui.secrets.darajaPasskey.el, field('Till or paybill', ui.kind), ui.shortcodeField, ui.tillField, field('Check for payments every (seconds)', ui.pullSeconds)),
    h('div', { class: 'form-actions' }, register),
    h('h3', { class: 'card-sub', text: 'Last check for payments' }),
    ui.darajaStatus,
  );

  ui.smsStatus = h('div', { class: 'mpesa-status', id: 'sms-status', role: 'status' });
  ui.sms = card('Till SMS', 'commenting-o', h('p', { class: 'card-note', id: 'sms-note' }), h('h3', { class: 'card-sub', text: 'Last message' }), ui.smsStatus);

  ui.linkBody = h('div', { class: 'sms-link' });
  const rotate = button('New key', { class: 'btn btn--ghost btn--small', name: 'rotate-sms-key' }, 'key');
  rotate.addEventListener('click', () => rotateKey(rotate));
  ui.phone = card(
    'Forwarding phone',
    'mobile',
    h('p', { class: 'card-note', text: 'In the SMS forwarding app on the phone with the till\u2019s SIM, forward messages from MPESA to this address (scan the code or type it). Keep it private: it carries the phone\u2019s key.' }),
    ui.linkBody,
    h('div', { class: 'form-actions' }, rotate),
  );

  ui.notUnderstood = h('div', { id: 'sms-not-understood' });
  const messages = card('Messages not understood', 'question-circle', h('p', { class: 'card-note', text: 'SMS that came to the till but are not a confirmation this program can read, or are not from M-Pesa. None of them is ever taken as a payment.' }), ui.notUnderstood);

  root.append(
    sectionHead('M-Pesa connection', 'How payments reach this shop when M-Pesa cannot call this computer directly.'),
    card('Source', 'exchange', ui.sourceBox, ui.alert, h('div', { class: 'form-actions' }, save, test)),
    ui.daraja,
    ui.sms,
    ui.phone,
    messages,
  );
}

// The settings to save for the chosen source; Daraja's own only with Daraja.
function collect() {
  const source = chosen();
  const body = { ...SOURCES.find((s) => s[0] === source)[3] };
  if (isDaraja(source)) {
    for (const [name] of SECRETS) {
      const value = ui.secrets[name].box.value.trim();
      if (value) body[name] = value;
    }
    body.darajaShortcode = ui.shortcode.value.trim();
    body.darajaTillNumber = ui.kind.value === 'till' ? ui.till.value.trim() : '';
    const seconds = Number(ui.pullSeconds.value);
    if (Number.isFinite(seconds) && seconds > 0) body.darajaPullSeconds = seconds;
  }
  return body;
}

function showParts() {
  const source = chosen();
  ui.daraja.hidden = !isDaraja(source);
  ui.sms.hidden = source !== 'modem' && source !== 'phone';
  ui.phone.hidden = source !== 'phone';
  ui.tillField.hidden = ui.kind.value !== 'till';
  const note = document.getElementById('sms-note');
  if (note) {
    const port = text(ui.info.modemPort);
    note.textContent =
      source === 'modem'
        ? port
          ? `The GSM modem on ${port} (set in Connections) is listened to; each message is deleted from the SIM once read.`
          : 'No modem port is set: choose the GSM modem port in Connections first.'
        : 'The forwarding phone posts each message to the address below.';
  }
  if (source === 'phone') loadLink();
}

function statusLines(host, lines) {
  clear(host);
  const list = h('dl', { class: 'facts' });
  for (const [label, value] of lines) list.append(h('dt', { text: label }), h('dd', { text: value || '\u2014' }));
  host.append(list);
}

async function loadSmsStatus() {
  const s = await get('/api/mpesa/sms/status');
  if (!s.ok) {
    statusLines(ui.smsStatus, [['State', s.error || 'Not available.']]);
    return s;
  }
  const lines = [
    ['Time', text(s.lastMessageAt)],
    ['Result', text(s.lastResult)],
  ];
  if (s.source === 'modem') lines.push(['Modem', text(s.modemState)]);
  statusLines(ui.smsStatus, lines);
  return s;
}

async function loadDarajaStatus() {
  const s = await get('/api/mpesa/daraja/status');
  if (missing(s)) {
    statusLines(ui.darajaStatus, [['State', NOT_IN_ENGINE]]);
    return s;
  }
  if (!s.ok && s.error) {
    statusLines(ui.darajaStatus, [['State', s.error]]);
    return s;
  }
  statusLines(ui.darajaStatus, [
    ['Time', text(s.lastPollAt)],
    ['Result', text(s.lastPollResult)],
    ['Registered for Pull', s.registered === true ? 'Yes' : 'No'],
  ]);
  return s;
}

async function loadNotUnderstood() {
  const r = await get('/api/mpesa/sms/not-understood');
  clear(ui.notUnderstood);
  if (!r.ok) {
    ui.notUnderstood.append(h('p', { class: 'hint', text: r.error || 'Not available.' }));
    return;
  }
  const rows = Array.isArray(r.messages) ? r.messages : [];
  ui.notUnderstood.append(
    table(
      [
        { label: 'Came at', cell: (m) => text(m.at) },
        { label: 'From', cell: (m) => text(m.from) },
        { label: 'By', cell: (m) => (m.via === 'modem' ? 'Modem' : 'Phone') },
        { label: 'Why', cell: (m) => text(m.reason) },
        { label: 'Message', cell: (m) => h('span', { class: 'sms-text', text: text(m.text) }) },
      ],
      rows,
      'No messages so far.',
    ),
  );
}

function showLink(reply) {
  clear(ui.linkBody);
  if (!reply.ok || !text(reply.url)) {
    ui.linkBody.append(h('p', { class: 'hint', text: missing(reply) ? 'Not available in this version of the engine.' : reply.error || 'Not available.' }));
    return;
  }
  ui.linkBody.append(
    text(reply.qrSvg) ? h('img', { class: 'sms-qr', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(reply.qrSvg)}`, alt: 'QR code of the forwarding address', width: 200, height: 200 }) : null,
    h('div', { class: 'label', text: 'Forwarding address' }),
    h('code', { class: 'c2b-url', id: 'sms-url', text: reply.url }),
    reply.message ? h('p', { class: 'card-note', role: 'status', text: reply.message }) : null,
  );
}

async function loadLink() {
  showLink(await get('/api/mpesa/sms/link'));
}

async function rotateKey(btn) {
  const yes = await confirmAction({ title: 'Make a new key?', text: 'The phone stops being able to post until it is given the new address.', confirmLabel: 'New key', danger: true });
  if (!yes) return;
  await runAction({ button: btn, alert: ui.alert, work: () => call('/api/mpesa/sms/key/rotate'), success: 'New key made. Give the phone the new address.', after: (reply) => showLink(reply) });
}

async function registerPull(btn) {
  await runAction({
    button: btn,
    alert: ui.alert,
    work: async () => {
      const r = await call('/api/mpesa/daraja/register');
      return missing(r) ? { ok: false, error: NOT_IN_ENGINE } : r;
    },
    success: (r) => text(r.message) || 'Registered.',
    after: () => loadDarajaStatus(),
  });
}

// Daraja answers for itself; an SMS source shows what it last heard.
async function testConnection(btn) {
  const source = chosen();
  await runAction({
    button: btn,
    alert: ui.alert,
    work: async () => {
      if (isDaraja(source)) {
        const r = await call('/api/mpesa/daraja/test');
        if (missing(r)) return { ok: false, error: NOT_IN_ENGINE };
        loadDarajaStatus();
        return r.ok ? r : { ok: false, error: text(r.message) || r.error || 'The test did not succeed.' };
      }
      if (source === 'none') return { ok: false, error: 'Choose a source and save it first.' };
      const s = await loadSmsStatus();
      if (!s.ok) return s;
      if (s.source !== source) return { ok: false, error: 'Save the source first, then test it.' };
      if (source === 'modem') {
        const state = text(s.modemState);
        return state.startsWith('Listening') || state.startsWith('Reading') ? { ok: true, message: state } : { ok: false, error: state || 'The modem has not been reached yet.' };
      }
      return s.lastMessageAt ? { ok: true, message: `Last message at ${s.lastMessageAt}: ${text(s.lastResult)}` } : { ok: false, error: 'No message has come from the phone yet. Send a test payment to the till.' };
    },
    success: (r) => text(r.message) || 'The connection works.',
  });
}

function fill(info) {
  ui.info = info || {};
  const i = ui.info;
  const source = sourceOf(i);
  for (const radio of ui.sourceBox.querySelectorAll('input[name="mpesa-source"]')) radio.checked = radio.value === source;
  for (const [name] of SECRETS) ui.secrets[name].show(i[`${name}Configured`] === true || Boolean(text(i[`${name}Mask`])), text(i[`${name}Mask`]));
  ui.shortcode.value = text(i.darajaShortcode);
  ui.till.value = text(i.darajaTillNumber);
  ui.kind.value = text(i.darajaShortcode) && !text(i.darajaTillNumber) ? 'paybill' : 'till';
  ui.pullSeconds.value = String(Number(i.darajaPullSeconds) > 0 ? Number(i.darajaPullSeconds) : 30);
  showParts();
}

async function reload() {
  const info = await ui.ctx.shell.loadInfo(true);
  if (info && info.integrations) fill(info.integrations);
  await Promise.all([loadSmsStatus(), loadDarajaStatus(), loadNotUnderstood()]);
}

function shown() {
  ui.alert.hide();
  reload();
}
