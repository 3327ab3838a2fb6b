// Connections: the shop's accounts with outside services (Paystack and
// PayPal for customer payments, MSpace and the other SMS, e-mail and
// WhatsApp providers), the default printer and modem, and desktop
// notifications. Secrets are never shown or sent back: the screen shows the
// engine's masked form, a secret box left empty keeps the stored one, and a
// Clear button removes it.
import { card, sectionHead } from '../components.js';
import { alertBox, button, clear, field, h, input, select } from '../dom.js';
import { confirmAction, runAction, secretField } from '../forms.js';

const view = { id: 'connections', label: 'Connections', icon: 'plug', mount, shown };
export default view;

const SAVE = '/api/orvane/integrations';

// A text setting: [key, label, props, hint].
const PAYSTACK = [
  ['paystackPublicKey', 'Public key', { placeholder: 'pk_live_…', class: 'mono' }],
  ['paystackCurrency', 'Currency', { placeholder: 'KES', autocapitalize: 'characters', maxlength: '3' }],
];
const PAYPAL = [['paypalClientId', 'Client ID', { class: 'mono' }]];
const MSPACE = [
  ['mspaceUsername', 'Username', {}],
  ['mspaceSenderId', 'Sender ID', { placeholder: 'Approved sender name' }],
  ['mspaceEndpoint', 'Send address', { class: 'mono', inputmode: 'url' }, 'Left empty, the MSpace address is used.'],
];
const DEVICES = [
  ['defaultPrinter', 'Default printer', { placeholder: 'Printer name' }, 'The receipt printer the counter prints slips to.'],
  ['modemPort', 'GSM modem port', { placeholder: 'COM3', class: 'mono' }, 'The serial port of a USB GSM modem that sends SMS.'],
  ['modemImei', 'Modem IMEI', { inputmode: 'numeric', class: 'mono' }],
  ['modemModel', 'Modem model', {}],
  ['simNetwork', 'SIM network', { placeholder: 'Safaricom' }],
];

// The top-level secrets: key, the info reply's two members, the clearing flag.
const SECRETS = {
  paystackSecretKey: { service: 'Paystack', label: 'Secret key', configured: 'paystackSecretConfigured', mask: 'paystackSecretMask', clearFlag: 'clearPaystackSecret' },
  paypalClientSecret: { service: 'PayPal', label: 'Client secret', configured: 'paypalSecretConfigured', mask: 'paypalSecretMask', clearFlag: 'clearPaypalSecret' },
  mspaceApiKey: { service: 'MSpace', label: 'API key', configured: 'mspaceApiKeyConfigured', mask: 'mspaceApiKeyMask', clearFlag: 'clearMspaceApiKey' },
};

// The members of a provider's configuration; `secret` ones are kept like
// the secrets above.
const S = true;
const CHANNELS = [
  {
    id: 'sms',
    title: 'SMS provider',
    icon: 'commenting-o',
    providerKey: 'smsProvider',
    configKey: 'smsProviderConfig',
    fallback: 'mspace',
    providers: [
      ['mspace', 'MSpace bulk SMS (set up above)', []],
      ['africastalking', "Africa's Talking", [['username', 'Username', false, 'Use "sandbox" for test messages.'], ['apiKey', 'API key', S], ['senderId', 'Sender ID']]],
      ['twilio', 'Twilio', [['accountSid', 'Account SID'], ['authToken', 'Auth token', S], ['fromNumber', 'From number']]],
      ['vonage', 'Vonage', [['apiKey', 'API key', S], ['apiSecret', 'API secret', S], ['senderId', 'Sender ID']]],
      ['clicksend', 'ClickSend', [['username', 'Username'], ['apiKey', 'API key', S]]],
    ],
  },
  {
    id: 'email',
    title: 'E-mail provider',
    icon: 'envelope-o',
    providerKey: 'emailProvider',
    configKey: 'emailProviderConfig',
    fallback: 'resend',
    providers: ['resend', 'sendgrid', 'brevo', 'mailgun', 'postmark'].map((id) => [
      id,
      { resend: 'Resend', sendgrid: 'SendGrid', brevo: 'Brevo', mailgun: 'Mailgun', postmark: 'Postmark' }[id],
      [
        ['apiKey', id === 'postmark' ? 'Server token' : 'API key', S],
        ['fromEmail', 'From e-mail'],
        ['fromName', 'From name', false, 'Left empty, the program name is used.'],
        ...(id === 'mailgun' ? [['domain', 'Mailgun domain']] : []),
      ],
    ]),
  },
  {
    id: 'whatsapp',
    title: 'WhatsApp provider',
    icon: 'whatsapp',
    providerKey: 'waProvider',
    configKey: 'waProviderConfig',
    fallback: 'direct_wa',
    providers: [
      ['direct_wa', 'WhatsApp on this device', []],
      ['meta_cloud', 'Meta WhatsApp Cloud', [['phoneNumberId', 'Phone number ID'], ['accessToken', 'Access token', S]]],
      ['twilio_wa', 'Twilio WhatsApp', [['accountSid', 'Account SID'], ['authToken', 'Auth token', S], ['fromNumber', 'From number', false, 'As registered with Twilio, e.g. +254…']]],
      ['ultramsg', 'UltraMsg', [['instanceUrl', 'Instance address', false, 'The full send address of your instance.'], ['accessToken', 'Access token', S]]],
    ],
  },
];

let ui = null;

function text(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

function textFields(list) {
  return list.map(([key, label, props, hint]) => {
    const el = input({ name: key, ...props });
    ui.text[key] = el;
    return field(label, el, hint);
  });
}

function mount(root, ctx) {
  ui = { ctx, text: {}, secrets: {}, channels: {}, info: null };
  ui.alert = alertBox();

  for (const [key, s] of Object.entries(SECRETS)) {
    ui.secrets[key] = secretField(s.label, key, (btn) => clearSecret(btn, `${s.service} ${s.label.toLowerCase()}`, { [s.clearFlag]: true }));
  }
  ui.paypalMode = select([['live', 'Live'], ['sandbox', 'Sandbox (testing)']], { name: 'paypalMode' });
  ui.mspaceMethod = select([['POST_JSON', 'POST, JSON (recommended)'], ['POST_XML', 'POST, XML'], ['GET', 'GET']], { name: 'mspaceMethod' });
  ui.defaultSmsChannel = select([['mspace', 'MSpace bulk SMS'], ['modem', 'GSM modem']], { name: 'defaultSmsChannel' });
  ui.notifications = h('input', { type: 'checkbox', name: 'notificationsEnabled', id: 'conn-notify' });

  const paystack = card(
    'Paystack',
    'credit-card',
    h('p', { class: 'card-note', text: 'M-Pesa payment prompts and card payments from customers.' }),
    h('div', { class: 'form-grid form-grid--2' }, textFields(PAYSTACK), ui.secrets.paystackSecretKey.el),
  );
  const paypal = card(
    'PayPal',
    'paypal',
    h('p', { class: 'card-note', text: 'Checkout links for customers who pay by PayPal.' }),
    h('div', { class: 'form-grid form-grid--2' }, textFields(PAYPAL), ui.secrets.paypalClientSecret.el, field('Mode', ui.paypalMode)),
  );
  const mspace = card(
    'MSpace bulk SMS',
    'envelope',
    h('p', { class: 'card-note', text: 'Receipts and reminders by SMS through your MSpace account.' }),
    h(
      'div',
      { class: 'form-grid form-grid--2' },
      textFields(MSPACE.slice(0, 2)),
      ui.secrets.mspaceApiKey.el,
      field('Request form', ui.mspaceMethod),
      textFields(MSPACE.slice(2)),
      field('SMS go out through', ui.defaultSmsChannel, 'The GSM modem sends from the SIM card in the shop.'),
    ),
  );

  const channelCards = CHANNELS.map((c) => channelCard(c));

  const devices = card(
    'Printer and modem',
    'print',
    h('div', { class: 'form-grid form-grid--2' }, textFields(DEVICES)),
    h('label', { class: 'check-row', for: 'conn-notify' }, ui.notifications, h('span', { text: 'Show desktop notifications (backups, updates, messages)' })),
  );

  const saveBtn = button('Save connections', { class: 'btn btn--primary btn--big', name: 'save-connections' }, 'check');
  saveBtn.addEventListener('click', () =>
    runAction({
      button: saveBtn,
      alert: ui.alert,
      work: () => ctx.shell.suiteCall('POST', SAVE, collect()),
      success: (reply) => reply.message || 'Saved.',
      after: () => reload(),
    }),
  );

  const form = h(
    'form',
    { class: 'form connections-form', onsubmit: (e) => e.preventDefault(), 'aria-label': 'Connections' },
    h('div', { class: 'suite-grid suite-grid--2' }, paystack, paypal, mspace, ...channelCards, devices),
    h('div', { class: 'connections-save' }, ui.alert, h('div', { class: 'form-actions' }, saveBtn)),
  );
  root.append(sectionHead('Connections', 'Payment and messaging accounts, the printer and the modem. Saved secrets show only their first and last letters.'), form);
}

// A provider card: the choice, and the fields of the chosen provider.
function channelCard(c) {
  const choice = select(
    c.providers.map(([id, label]) => [id, label]),
    { name: c.providerKey },
  );
  const fieldsHost = h('div', { class: 'form-grid form-grid--2 provider-fields' });
  const state = { c, choice, fieldsHost, drafts: {}, boxes: {} };
  ui.channels[c.id] = state;
  choice.addEventListener('change', () => drawProvider(state));
  return card(c.title, c.icon, h('div', { class: 'form-grid' }, field('Provider', choice)), fieldsHost);
}

function providerOf(state) {
  return state.c.providers.find(([id]) => id === state.choice.value) || null;
}

// The stored configuration as the info reply shows it (secrets masked).
function storedConfig(state) {
  const info = ui.info || {};
  const config = info[state.c.configKey];
  return config && typeof config === 'object' && !Array.isArray(config) ? config : {};
}

function drawProvider(state) {
  // What was typed for one provider stays when another is looked at.
  for (const [member, el] of Object.entries(state.boxes)) state.drafts[member] = el.value;
  clear(state.fieldsHost);
  state.boxes = {};
  state.secretFields = {};
  const provider = providerOf(state);
  const members = provider ? provider[2] : [];
  const stored = storedConfig(state);
  if (!members.length) {
    state.fieldsHost.append(
      h('p', { class: 'muted field--wide', text: state.c.id === 'whatsapp' ? 'WhatsApp opens on this device with the message written; you press send there.' : 'Nothing more to fill in here.' }),
    );
    return;
  }
  for (const [member, label, secret, hint] of members) {
    const name = `${state.c.id}-${member}`;
    if (secret) {
      const f = secretField(label, name, (btn) => clearConfigSecret(btn, state, member, label));
      const mask = text(stored[member]);
      f.show(mask !== '', mask);
      if (state.drafts[member]) f.box.value = state.drafts[member];
      state.boxes[member] = f.box;
      state.secretFields[member] = f;
      state.fieldsHost.append(f.el);
    } else {
      const el = input({ name, value: state.drafts[member] ?? text(stored[member]) });
      state.boxes[member] = el;
      state.fieldsHost.append(field(label, el, hint));
    }
  }
}

// The configuration object to post for a channel, or null when its
// provider takes none. Secret boxes left empty send back the masked form,
// which the engine reads as "keep the stored one".
function channelConfig(state) {
  const provider = providerOf(state);
  if (!provider || !provider[2].length) return null;
  const stored = storedConfig(state);
  const config = { ...stored };
  let typed = false;
  for (const [member, , secret] of provider[2]) {
    const value = state.boxes[member] ? state.boxes[member].value.trim() : '';
    if (value) typed = true;
    if (secret) {
      if (value) config[member] = value;
    } else config[member] = value;
  }
  // Nothing stored and nothing typed: no settings are made up.
  if (!typed && !Object.keys(stored).length) return null;
  return config;
}

function collect() {
  const body = {};
  for (const [key, el] of Object.entries(ui.text)) body[key] = el.value.trim();
  // An emptied currency means the shop's own.
  if (!body.paystackCurrency) body.paystackCurrency = 'KES';
  for (const [key, f] of Object.entries(ui.secrets)) {
    const value = f.box.value.trim();
    if (value) body[key] = value;
  }
  body.paypalMode = ui.paypalMode.value;
  body.mspaceMethod = ui.mspaceMethod.value;
  body.defaultSmsChannel = ui.defaultSmsChannel.value;
  body.notificationsEnabled = ui.notifications.checked;
  for (const state of Object.values(ui.channels)) {
    body[state.c.providerKey] = state.choice.value;
    const config = channelConfig(state);
    if (config) body[state.c.configKey] = config;
  }
  return body;
}

async function clearSecret(btn, what, body) {
  const yes = await confirmAction({ title: `Clear the ${what}?`, text: 'The saved value is removed; payments or messages that need it stop until a new one is saved.', confirmLabel: 'Clear it', danger: true });
  if (!yes) return;
  await runAction({ button: btn, alert: ui.alert, work: () => ui.ctx.shell.suiteCall('POST', SAVE, body), success: `The ${what} was cleared.`, after: () => reload() });
}

function clearConfigSecret(btn, state, member, label) {
  const config = { ...storedConfig(state), [member]: '' };
  const provider = providerOf(state);
  return clearSecret(btn, `${provider ? provider[1] : state.c.title} ${label.toLowerCase()}`, { [state.c.configKey]: config });
}

function fill(info) {
  ui.info = info || {};
  const i = ui.info;
  for (const [key, el] of Object.entries(ui.text)) el.value = text(i[key]);
  for (const [key, s] of Object.entries(SECRETS)) ui.secrets[key].show(i[s.configured] === true, text(i[s.mask]));
  setChoice(ui.paypalMode, text(i.paypalMode) || 'live');
  setChoice(ui.mspaceMethod, text(i.mspaceMethod) || 'POST_JSON');
  setChoice(ui.defaultSmsChannel, text(i.defaultSmsChannel) || 'mspace');
  ui.notifications.checked = i.notificationsEnabled !== false;
  for (const state of Object.values(ui.channels)) {
    state.drafts = {};
    state.boxes = {};
    const stored = typeof i[state.c.providerKey] === 'string' ? i[state.c.providerKey] : state.c.fallback;
    setChoice(state.choice, stored);
    drawProvider(state);
  }
}

// Chooses a value in a select; a stored value the list lacks is shown as
// it is, so the screen never claims a choice that was not saved.
function setChoice(sel, value) {
  for (const opt of [...sel.options]) if (opt.dataset.unknown) opt.remove();
  if (![...sel.options].some((o) => o.value === value)) {
    sel.append(h('option', { value, text: `${value || 'None'} (not supported)`, dataset: { unknown: '1' } }));
  }
  sel.value = value;
}

async function reload() {
  const info = await ui.ctx.shell.loadInfo(true);
  if (info && info.integrations) fill(info.integrations);
}

function shown() {
  ui.alert.hide();
  reload();
}
