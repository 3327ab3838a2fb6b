// Help & about: a help request to the maker (kept on this computer and sent
// again by itself when the service could not be reached), the requests
// made so far with whether they reached the service, a request for a new
// messaging provider, the display faults this page reported, and who
// makes Tendaro, with this computer's version, id and phone address.
import { card, sectionHead } from '../components.js';
import { alertBox, button, field, h, input, pill, select } from '../dom.js';
import { reportedErrors } from '../error_reports.js';
import { keyedList, runAction } from '../forms.js';

const view = { id: 'support', mount, shown, session };
export default view;

const TICKETS_SHOWN = 30;
// Times after a resend starts at which the list is read again.
const RECHECK_MS = [1500, 3500, 7000, 12000];

let ui = null;

function tabAllowed(perms, tab) {
  const tabs = perms && perms.tabs;
  return tabs === '*' || (tabs instanceof Set && tabs.has(tab));
}

function mount(root, ctx) {
  ui = { ctx, info: null, rechecks: [] };
  ui.help = h('div', { class: 'support-help' }, helpCard(), ticketsCard(), providerCard(), faultsCard());
  ui.about = h('div', { class: 'support-about' }, aboutCard(), makerCard());
  root.append(
    sectionHead('Help & about', 'Ask the makers of Tendaro for help, and find this computer\u2019s details.'),
    h('div', { class: 'suite-grid suite-grid--2' }, ui.help, ui.about),
  );
  ctx.shell.on('info', take);
  ctx.shell.on('error-reports', drawFaults);
  session(ctx.perms);
  take(ctx.shell.currentInfo());
  drawFaults();
}

async function shown() {
  take(await ui.ctx.shell.loadInfo(true));
  fillContact();
}

function session(perms) {
  ui.help.hidden = !tabAllowed(perms || ui.ctx.perms, 'support');
  ui.about.hidden = !tabAllowed(perms || ui.ctx.perms, 'about');
}

function take(info) {
  if (!info) return;
  ui.info = info;
  drawTickets();
  drawAbout();
}

// ---- the help request -------------------------------------------------------

function helpCard() {
  const f = {
    name: input({ name: 'ticket-name', autocomplete: 'name' }),
    email: input({ name: 'ticket-email', autocomplete: 'email', inputmode: 'email' }),
    phone: input({ name: 'ticket-phone', autocomplete: 'tel', inputmode: 'tel', placeholder: '07XX XXX XXX' }),
    subject: input({ name: 'ticket-subject', placeholder: 'In a few words' }),
    message: h('textarea', { name: 'ticket-message', rows: 5 }),
  };
  ui.ticket = f;
  const alert = alertBox();
  alert.id = 'ticket-result';
  const send = button('Send the request', { class: 'btn btn--primary', name: 'send-ticket' }, 'paper-plane');
  send.addEventListener('click', () =>
    runAction({
      button: send,
      alert,
      work: () =>
        ui.ctx.shell.suiteCall('POST', '/api/orvane/support-ticket', {
          name: f.name.value,
          email: f.email.value,
          phone: f.phone.value,
          subject: f.subject.value,
          message: f.message.value,
        }),
      after: async (reply) => {
        if (!reply.synced) alert.show('warn', ticketOutcome(reply), 'Saved on this computer');
        else alert.show('ok', ticketOutcome(reply), 'Request sent');
        f.subject.value = '';
        f.message.value = '';
        take(await ui.ctx.shell.loadInfo(true));
      },
    }),
  );
  return card(
    'Ask for help',
    'life-ring',
    h('p', { class: 'card-note', text: 'Your request goes to the Tendaro support team. Give an e-mail address or a WhatsApp number so they can answer.' }),
    h(
      'div',
      { class: 'form-grid form-grid--2' },
      field('Your name', f.name),
      field('WhatsApp phone', f.phone),
      field('E-mail', f.email, '', 'field--wide'),
      field('Subject', f.subject, 'Optional', 'field--wide'),
      field('How can we help?', f.message, '', 'field--wide'),
    ),
    h('div', { class: 'actions-row' }, send),
    alert,
  );
}

function ticketOutcome(reply) {
  const ref = reply.ticketRef || '';
  return reply.synced
    ? `It reached the support team. Your reference is ${ref}.`
    : `The support service could not be reached, so the request is kept on this computer as ${ref}. Tendaro sends it by itself once the computer is online.`;
}

// Fills the contact fields from the signed-in member and the business
// profile, where the cashier has not typed anything.
function fillContact() {
  const f = ui.ticket;
  const user = ui.ctx.shell.currentUser();
  const profile = (ui.info && ui.info.businessProfile) || {};
  const settings = (ui.ctx.state && ui.ctx.state.settings) || {};
  const fill = (el, value) => {
    if (!el.value && typeof value === 'string' && value.trim()) el.value = value.trim();
  };
  // Without staff access nobody is signed in by name (only the built-in owner).
  if (ui.ctx.shell.staffAccessOn()) fill(f.name, user && user.name);
  fill(f.email, profile.email);
  fill(f.phone, profile.phone || settings.phone);
}

// ---- the requests made ---------------------------------------------------------

function ticketsCard() {
  ui.tickets = h('div', { class: 'keyed-list', id: 'ticket-list' });
  ui.ticketsNote = h('p', { class: 'hint', hidden: true });
  ui.resend = button('Send waiting requests now', { class: 'btn btn--small', name: 'resend-tickets', hidden: true }, 'refresh');
  ui.resendAlert = alertBox();
  ui.resend.addEventListener('click', () =>
    runAction({
      button: ui.resend,
      alert: ui.resendAlert,
      work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/check-update', {}),
      success: 'Sending the waiting requests\u2026 this list follows in a few seconds.',
      successKind: 'info',
      after: () => recheck(),
    }),
  );
  return card('Your help requests', 'list-alt', ui.tickets, ui.ticketsNote, h('div', { class: 'actions-row' }, ui.resend), ui.resendAlert);
}

// Reads the info again a few times while a background send runs.
function recheck() {
  for (const t of ui.rechecks) clearTimeout(t);
  ui.rechecks = RECHECK_MS.map((ms) => setTimeout(() => ui.ctx.shell.loadInfo(true), ms));
}

function drawTickets() {
  const all = Array.isArray(ui.info && ui.info.tickets) ? ui.info.tickets.filter((t) => t && typeof t === 'object') : [];
  const seen = new Map();
  const rows = all.slice(0, TICKETS_SHOWN).map((t) => {
    const base = `${t.ticketRef || ''}|${t.createdAt || ''}|${t.subject || ''}`;
    const n = (seen.get(base) || 0) + 1;
    seen.set(base, n);
    return { key: `${base}|${n}`, ref: String(t.ticketRef || ''), subject: String(t.subject || ''), createdAt: String(t.createdAt || ''), synced: t.synced === true };
  });
  keyedList(ui.tickets, rows, (r) => r.key, ticketRow, 'No help requests yet.');
  ui.ticketsNote.hidden = all.length <= TICKETS_SHOWN;
  ui.ticketsNote.textContent = `The ${TICKETS_SHOWN} newest of ${all.length} requests are shown.`;
  const waiting = all.filter((t) => t.synced !== true).length;
  ui.resend.hidden = !waiting;
  if (!waiting) ui.resendAlert.hide();
}

function ticketRow(t) {
  return h(
    'div',
    { class: 'keyed-row ticket-row', dataset: { ref: t.ref } },
    h('div', { class: 'grow' }, h('strong', { text: t.subject || 'Help request' }), h('div', { class: 'muted', text: `${t.ref} \u00b7 ${t.createdAt}` })),
    t.synced ? pill('Reached the service', 'ok') : pill('Waiting to send', 'warn'),
  );
}

// ---- a new provider ---------------------------------------------------------------

function providerCard() {
  const f = {
    channel: select(
      [
        ['SMS', 'SMS'],
        ['Email', 'E-mail'],
        ['WhatsApp', 'WhatsApp'],
        ['Payments', 'Payments'],
      ],
      { name: 'provider-channel' },
    ),
    providerName: input({ name: 'provider-name', placeholder: 'e.g. the SMS company you use' }),
    country: input({ name: 'provider-country', value: 'Kenya' }),
    contact: input({ name: 'provider-contact', placeholder: 'E-mail or phone for our answer' }),
    notes: h('textarea', { name: 'provider-notes', rows: 3 }),
  };
  const alert = alertBox();
  alert.id = 'provider-result';
  const send = button('Send the request', { class: 'btn', name: 'send-provider-request' }, 'paper-plane');
  send.addEventListener('click', () =>
    runAction({
      button: send,
      alert,
      work: () =>
        ui.ctx.shell.suiteCall('POST', '/api/orvane/provider-request', {
          channel: f.channel.value,
          providerName: f.providerName.value,
          country: f.country.value,
          contact: f.contact.value,
          notes: f.notes.value,
          businessName: (ui.ctx.state && ui.ctx.state.settings && ui.ctx.state.settings.shopName) || '',
        }),
      after: async (reply) => {
        alert.show(reply.synced ? 'ok' : 'warn', ticketOutcome(reply), reply.synced ? 'Request sent' : 'Saved on this computer');
        f.providerName.value = '';
        f.notes.value = '';
        take(await ui.ctx.shell.loadInfo(true));
      },
    }),
  );
  return card(
    'Ask for a new provider',
    'plug',
    h('p', { class: 'card-note', text: 'Missing the SMS, e-mail, WhatsApp or payment company you use? Tell us which one to add.' }),
    h(
      'div',
      { class: 'form-grid form-grid--2' },
      field('Kind', f.channel),
      field('Provider', f.providerName),
      field('Country', f.country),
      field('Your contact', f.contact),
      field('Notes', f.notes, '', 'field--wide'),
    ),
    h('div', { class: 'actions-row' }, send),
    alert,
  );
}

// ---- display faults ---------------------------------------------------------------------

const FAULT_STATES = { sending: ['Sending', 'muted'], sent: ['Reported', 'ok'], saved: ['Saved to send later', 'warn'], failed: ['Not reported', 'stop'] };

function faultsCard() {
  ui.faults = h('div', { class: 'keyed-list', id: 'fault-list' });
  return card(
    'Display problems',
    'bug',
    h('p', { class: 'card-note', text: 'When part of this page fails, Tendaro tells its makers by itself (a few reports a minute at most). Those of this visit:' }),
    ui.faults,
  );
}

function drawFaults() {
  const rows = reportedErrors().map((r, i, all) => ({ key: String(all.length - i), ...r }));
  keyedList(
    ui.faults,
    rows,
    (r) => r.key,
    (r) => {
      const [label, kind] = FAULT_STATES[r.state] || FAULT_STATES.failed;
      return h(
        'div',
        { class: 'keyed-row' },
        h('div', { class: 'grow' }, h('strong', { text: r.message }), h('div', { class: 'muted', text: `${r.at} \u00b7 ${r.section}` })),
        h('span', { title: r.note || label }, pill(label, kind)),
      );
    },
    'No display problem since this page was opened.',
  );
}

// ---- about ------------------------------------------------------------------------------------

function aboutCard() {
  ui.appFacts = h('dl', { class: 'facts', id: 'app-facts' });
  return card('This computer', 'desktop', ui.appFacts);
}

function makerCard() {
  ui.makerFacts = h('dl', { class: 'facts', id: 'maker-facts' });
  return card('The makers of Tendaro', 'building', ui.makerFacts);
}

// A link only for a web, mail or phone address.
function link(href, text) {
  const safe = /^(https?:\/\/|mailto:|tel:)/i.test(String(href || '').trim());
  if (!safe) return document.createTextNode(text || href || '');
  const external = /^https?:/i.test(href);
  return h('a', { href: href.trim(), text: text || href, target: external ? '_blank' : null, rel: external ? 'noopener noreferrer' : null });
}

function facts(dl, pairs) {
  dl.replaceChildren();
  for (const [label, value] of pairs) {
    if (value === null || value === undefined || value === '') continue;
    dl.append(h('dt', { text: label }), h('dd', null, value));
  }
}

function drawAbout() {
  const info = ui.info || {};
  const a = info.about && typeof info.about === 'object' ? info.about : {};
  const text = (v) => (typeof v === 'string' ? v : '');
  const phone = text(info.lanPhoneURL);
  facts(ui.appFacts, [
    ['Application', text(info.appName)],
    ['Version', text(info.version) ? `${info.version}${info.platform ? ` (${info.platform})` : ''}` : ''],
    ['Machine id', text(info.machineId) ? h('code', { text: info.machineId }) : ''],
    ['Data folder', text(info.dataFolder) ? h('code', { id: 'data-folder', text: info.dataFolder }) : ''],
    ['Phone address', phone ? h('span', null, link(phone), h('span', { class: 'hint', text: ' \u2014 open it on a phone on the shop\u2019s network' })) : ''],
    ['Product page', text(info.productPageURL) ? link(info.productPageURL) : ''],
  ]);
  facts(ui.makerFacts, [
    ['Company', text(a.company)],
    ['Headquarters', text(a.headquarters)],
    ['Website', text(a.website) ? link(a.website) : ''],
    ['About us', text(a.aboutUrl) ? link(a.aboutUrl) : ''],
    ['Support', text(a.supportEmail) ? link(`mailto:${a.supportEmail}`, a.supportEmail) : ''],
    ['E-mail', text(a.email) ? link(`mailto:${a.email}`, a.email) : ''],
    ['Enterprise', text(a.enterpriseEmail) ? link(`mailto:${a.enterpriseEmail}`, a.enterpriseEmail) : ''],
    ['Phone', text(a.phone) ? link(`tel:${a.phone.replace(/[^\d+]/g, '')}`, a.phone) : ''],
    ['WhatsApp', text(a.whatsapp) ? (text(a.whatsappUrl) ? link(a.whatsappUrl, a.whatsapp) : a.whatsapp) : ''],
  ]);
}
