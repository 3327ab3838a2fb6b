// Messages: an SMS, e-mail or WhatsApp to a customer through the providers
// set up under Connections, with the text of a receipt or of a reminder to a
// credit customer written for the cashier, and the log of SMS sent.
import { card, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, icon, input, money, pill, select, table } from '../dom.js';
import { keyedList, runAction } from '../forms.js';

const view = { id: 'messages', label: 'Messages', icon: 'comments', mount, update, shown };
export default view;

const CHANNELS = [
  ['sms', 'SMS'],
  ['email', 'E-mail'],
  ['whatsapp', 'WhatsApp'],
];
const RECIPIENT = {
  sms: ['Phone number(s)', 'tel', '0712 345 678', 'Several numbers: separate them with commas.'],
  email: ['E-mail address', 'email', 'customer@example.com', ''],
  whatsapp: ['WhatsApp number', 'tel', '0712 345 678', ''],
};
// One SMS carries 160 plain characters; longer ones go in parts of 153.
const SMS_PART = 160;
const SMS_NEXT_PART = 153;

let ui = null;

function integrations(ctx) {
  const info = ctx.shell.currentInfo();
  return (info && info.integrations) || {};
}

function shopName(state) {
  return (state && state.settings && state.settings.shopName) || 'our shop';
}

// A Kenyan number in the international form WhatsApp addresses use
// (2547XXXXXXXX); other numbers keep their digits.
function whatsappNumber(text) {
  const digits = String(text || '').replace(/\D/g, '');
  if (/^0[17]\d{8}$/.test(digits)) return `254${digits.slice(1)}`;
  if (/^[17]\d{8}$/.test(digits)) return `254${digits}`;
  return digits;
}

function whatsappLink(recipient, message) {
  const number = whatsappNumber(recipient);
  return `https://wa.me/${number}?text=${encodeURIComponent(message)}`;
}

function receiptText(sale, state) {
  const paid = sale.paymentMode ? ` paid by ${sale.paymentMode}${sale.mpesaCode ? ` (${sale.mpesaCode})` : ''}` : '';
  const items = sale.itemsSummary ? ` ${sale.itemsSummary}.` : '';
  return `${shopName(state)}: receipt ${sale.saleNo} of ${sale.createdAt}.${items} Total KES ${money(sale.totalKES)}${paid}. Thank you for shopping with us!`;
}

function reminderText(account, state) {
  const till = state && state.settings && state.settings.tillPaybill ? ` Pay by M-Pesa to ${state.settings.tillPaybill}.` : '';
  const due = account.dueDate ? `, due ${account.dueDate}` : '';
  return `Dear ${account.customerName}, your balance with ${shopName(state)} is KES ${money(account.balanceKES)}${due}.${till} Thank you.`;
}

function mount(root, ctx) {
  ui = { ctx };
  const f = {
    channel: select(CHANNELS, { name: 'channel' }),
    recipient: input({ name: 'recipient' }),
    subject: input({ name: 'subject' }),
    message: h('textarea', { name: 'message', rows: '5' }),
  };
  ui.f = f;
  ui.recipientField = field('To', f.recipient);
  ui.subjectField = field('Subject', f.subject, 'Left empty, the program names itself.');
  ui.count = h('div', { class: 'hint', 'aria-live': 'polite' });
  ui.route = h('p', { class: 'card-note' });
  ui.alert = alertBox();
  ui.waLink = h('div', { class: 'wa-open', hidden: true });
  const messageField = field('Message', f.message);
  messageField.append(ui.count);
  const sendBtn = button('Send', { class: 'btn btn--primary btn--big', name: 'send-message' }, 'paper-plane');
  sendBtn.addEventListener('click', () => send(sendBtn));
  f.channel.addEventListener('change', () => showChannel());
  f.message.addEventListener('input', () => showCount());

  const form = h(
    'form',
    { class: 'form', onsubmit: (e) => e.preventDefault(), 'aria-label': 'Send a message' },
    ui.route,
    h('div', { class: 'form-grid' }, field('Send by', f.channel), ui.recipientField, ui.subjectField, messageField),
    ui.alert,
    ui.waLink,
    h('div', { class: 'form-actions' }, sendBtn),
  );

  // A receipt of a recent sale.
  ui.sale = select([['', 'Choose a sale…']], { name: 'receipt-sale' });
  ui.sale.addEventListener('change', () => {
    const sale = (ctx.state.sales || []).find((s) => s.saleNo === ui.sale.value);
    if (sale) useReceipt(sale);
  });
  ui.reminders = h('div', { class: 'keyed-list reminder-list' });

  ui.log = h('div', { class: 'list-host sms-log' });
  const refreshLog = button('Refresh', { class: 'btn btn--small', name: 'refresh-sms-log' }, 'refresh');
  refreshLog.addEventListener('click', () => runAction({ button: refreshLog, work: () => ctx.shell.loadInfo(true).then((i) => i || { ok: false }), after: (info) => drawLog(info) }));

  root.append(
    sectionHead('Messages', 'Receipts, reminders and notices to customers by SMS, e-mail or WhatsApp.'),
    h(
      'div',
      { class: 'suite-grid suite-grid--2' },
      card('Send a message', 'paper-plane', form),
      h(
        'div',
        { class: 'messages-side' },
        card('Send a receipt', 'file-text-o', h('p', { class: 'card-note', text: 'Writes the receipt of a recent sale into the message.' }), field('Sale', ui.sale)),
        card('Remind a credit customer', 'book', h('p', { class: 'card-note', text: 'Customers who owe the shop, largest balance first.' }), ui.reminders),
      ),
    ),
    card('SMS log', 'list-alt', h('div', { class: 'log-head' }, h('p', { class: 'card-note', text: 'The latest 50 SMS sent through MSpace or the GSM modem.' }), refreshLog), ui.log),
  );
  showChannel();
}

function showChannel() {
  const channel = ui.f.channel.value;
  const [label, type, placeholder, hint] = RECIPIENT[channel];
  ui.recipientField.querySelector('label').textContent = label;
  ui.f.recipient.type = type === 'email' ? 'email' : 'text';
  ui.f.recipient.inputMode = type;
  ui.f.recipient.placeholder = placeholder;
  let hintEl = ui.recipientField.querySelector('.hint');
  if (!hintEl) {
    hintEl = h('div', { class: 'hint' });
    ui.recipientField.append(hintEl);
  }
  hintEl.textContent = hint;
  hintEl.hidden = !hint;
  ui.subjectField.hidden = channel !== 'email';
  ui.waLink.hidden = true;
  showRoute();
  showCount();
}

const PROVIDER_NAMES = {
  mspace: 'MSpace bulk SMS',
  africastalking: "Africa's Talking",
  twilio: 'Twilio',
  vonage: 'Vonage',
  clicksend: 'ClickSend',
  resend: 'Resend',
  sendgrid: 'SendGrid',
  brevo: 'Brevo',
  mailgun: 'Mailgun',
  postmark: 'Postmark',
  direct_wa: 'WhatsApp on this device',
  meta_cloud: 'Meta WhatsApp Cloud',
  twilio_wa: 'Twilio WhatsApp',
  ultramsg: 'UltraMsg',
};

function providerOf(channel) {
  const i = integrations(ui.ctx);
  const key = { sms: 'smsProvider', email: 'emailProvider', whatsapp: 'waProvider' }[channel];
  const fallback = { sms: 'mspace', email: 'resend', whatsapp: 'direct_wa' }[channel];
  return typeof i[key] === 'string' ? i[key] : fallback;
}

// Says which way the message goes, as set up under Connections.
function showRoute() {
  const channel = ui.f.channel.value;
  const provider = providerOf(channel);
  let way = PROVIDER_NAMES[provider] || provider || 'no provider';
  if (channel === 'sms' && provider === 'mspace' && integrations(ui.ctx).defaultSmsChannel === 'modem') way = 'the GSM modem';
  clear(ui.route);
  ui.route.append(icon('info-circle'), ` Goes out through ${way}. `);
  if (ui.ctx.can('canManageSettings')) ui.route.append(h('a', { href: '#connections', text: 'Change under Connections' }));
}

function showCount() {
  const length = ui.f.message.value.length;
  if (ui.f.channel.value !== 'sms' || !length) {
    ui.count.textContent = '';
    return;
  }
  const parts = length <= SMS_PART ? 1 : Math.ceil(length / SMS_NEXT_PART);
  ui.count.textContent = `${length} characters · ${parts} SMS`;
}

function fillMessage({ recipient, subject, message }) {
  if (recipient !== undefined) ui.f.recipient.value = recipient;
  if (subject !== undefined) ui.f.subject.value = subject;
  ui.f.message.value = message;
  ui.alert.hide();
  ui.waLink.hidden = true;
  showCount();
  ui.f.message.scrollIntoView?.({ block: 'nearest' });
  (recipient ? ui.f.message : ui.f.recipient).focus();
}

function useReceipt(sale) {
  const state = ui.ctx.state;
  ui.sale.value = sale.saleNo;
  fillMessage({ subject: `Receipt ${sale.saleNo} from ${shopName(state)}`, message: receiptText(sale, state) });
}

function useReminder(account) {
  const state = ui.ctx.state;
  const channel = ui.f.channel.value;
  fillMessage({
    recipient: channel === 'email' ? '' : account.phone || '',
    subject: `Your account with ${shopName(state)}`,
    message: reminderText(account, state),
  });
}

async function send(btn) {
  const ctx = ui.ctx;
  const channel = ui.f.channel.value;
  const recipient = ui.f.recipient.value.trim();
  const message = ui.f.message.value.trim();
  ui.waLink.hidden = true;
  // The stored providers decide the route; they may have changed elsewhere.
  await ctx.shell.loadInfo();
  const provider = providerOf(channel);
  const viaSmsRoute = channel === 'sms' && provider === 'mspace';
  const body = viaSmsRoute ? { recipient, message } : { channel, recipient, message };
  if (channel === 'email') body.subject = ui.f.subject.value.trim();
  await runAction({
    button: btn,
    alert: ui.alert,
    work: () => ctx.shell.suiteCall('POST', viaSmsRoute ? '/api/orvane/sms/send' : '/api/orvane/messaging/send', body),
    success: (reply) => reply.message || 'Sent.',
    after: (reply) => {
      if (reply.directWa) openWhatsApp(recipient, message);
    },
  });
  // A failed SMS is logged too.
  if (channel === 'sms') drawLog(await ctx.shell.loadInfo(true));
}

// WhatsApp on this device: a new tab on wa.me with the text written, and a
// link beside the message for when the browser blocks the new tab.
function openWhatsApp(recipient, message) {
  const link = whatsappLink(recipient, message);
  clear(ui.waLink);
  ui.waLink.append(h('a', { class: 'btn btn--small', href: link, target: '_blank', rel: 'noopener noreferrer', 'data-action': 'open-whatsapp' }, icon('whatsapp'), h('span', { text: 'Open WhatsApp' })));
  ui.waLink.hidden = false;
  window.open(link, '_blank', 'noopener');
}

function statusPill(status) {
  const s = String(status || '');
  const kind = /^(sent|dispatched)/i.test(s) ? 'ok' : /^(failed|rejected)/i.test(s) ? 'stop' : 'muted';
  return pill(s || '—', kind);
}

function drawLog(info) {
  if (!ui || !info) return;
  const rows = Array.isArray(info.smsLogs) ? info.smsLogs : [];
  if (!changed(ui, 'logKey', rows)) return;
  clear(ui.log);
  ui.log.append(
    table(
      [
        { label: 'Time', cell: (r) => String(r.createdAt || ''), class: 'nowrap' },
        { label: 'Channel', cell: (r) => String(r.channel || '') },
        { label: 'Recipients', cell: (r) => String(r.recipients ?? ''), class: 'amount' },
        { label: 'Status', cell: (r) => statusPill(r.status) },
        { label: 'Summary', cell: (r) => String(r.summary || '') },
      ],
      rows,
      'No SMS sent yet.',
    ),
  );
}

function update(state) {
  if (!ui) return;
  const sales = (state.sales || []).slice(0, 30);
  if (changed(ui, 'salesKey', sales.map((s) => [s.saleNo, s.totalKES, s.customerName]))) {
    const chosen = ui.sale.value;
    clear(ui.sale);
    ui.sale.append(h('option', { value: '', text: sales.length ? 'Choose a sale…' : 'No sales yet' }));
    for (const s of sales) ui.sale.append(h('option', { value: s.saleNo, text: `${s.saleNo} · KES ${money(s.totalKES)}${s.customerName ? ` · ${s.customerName}` : ''}` }));
    ui.sale.value = sales.some((s) => s.saleNo === chosen) ? chosen : '';
  }
  const owing = (state.creditAccounts || []).filter((a) => Number(a.balanceKES) > 0);
  keyedList(
    ui.reminders,
    owing,
    (a) => a.id,
    (a) =>
      h(
        'div',
        { class: 'keyed-row', dataset: { account: a.id } },
        h('div', { class: 'grow' }, h('strong', { text: a.customerName }), h('div', { class: 'muted', text: `Owes KES ${money(a.balanceKES)}${a.dueDate ? ` · due ${a.dueDate}` : ''}` })),
        button('Remind', { class: 'btn btn--small', name: 'remind', 'aria-label': `Remind ${a.customerName}`, onclick: () => useReminder(a) }, 'bell-o'),
      ),
    'Nobody owes the shop anything.',
  );
}

async function shown(params, ctx) {
  ui.alert.hide();
  const info = await ctx.shell.loadInfo(true);
  showRoute();
  drawLog(info);
  if (params && params.account !== undefined) {
    const account = (ctx.state.creditAccounts || []).find((a) => String(a.id) === String(params.account));
    if (account) useReminder(account);
  } else if (params && params.sale) {
    const sale = (ctx.state.sales || []).find((s) => s.saleNo === params.sale);
    if (sale) useReceipt(sale);
  }
}
