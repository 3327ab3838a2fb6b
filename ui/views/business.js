// The business profile: the business's details and tax PIN as the suite
// keeps them (for messages, support requests and the shop's other
// devices). Any detail the profile holds beyond the usual ones is shown
// and kept too.
import { card, sectionHead } from '../components.js';
import { alertBox, button, clear, field, h, input } from '../dom.js';
import { runAction } from '../forms.js';

const view = { id: 'business', label: 'Business profile', icon: 'building', mount, shown };
export default view;

// The usual details: profile member, label, input settings, and the shop
// setting that suggests a first value.
const FIELDS = [
  ['businessName', 'Business name', {}, 'shopName'],
  ['kraPin', 'KRA PIN', { class: 'mono', autocapitalize: 'characters', placeholder: 'e.g. P051234567Q' }, 'kraPin'],
  ['registrationNo', 'Business registration no.', { class: 'mono' }],
  ['phone', 'Phone', { type: 'tel', inputmode: 'tel' }],
  ['email', 'E-mail', { type: 'email', inputmode: 'email' }],
  ['address', 'Address', {}, 'addressLine'],
  ['town', 'Town / county', {}],
  ['website', 'Website', { inputmode: 'url' }],
];
// The placeholder PIN a new shop starts with is no suggestion.
const SEEDED_PIN = 'P000000000X';

let ui = null;

function mount(root, ctx) {
  ui = { ctx, inputs: new Map() };
  ui.alert = alertBox();
  ui.fields = h('div', { class: 'form-grid form-grid--2' });
  ui.extra = h('div', { class: 'form-grid form-grid--2 profile-extra' });
  ui.extraHead = h('h3', { class: 'profile-extra-head', text: 'Other details', hidden: true });
  ui.note = h('p', { class: 'hint profile-note', hidden: true });
  ui.save = button('Save business details', { class: 'btn btn--primary', name: 'save-profile', type: 'submit' }, 'check');
  const form = h(
    'form',
    { class: 'profile-form', autocomplete: 'off', onsubmit: (e) => (e.preventDefault(), save()) },
    ui.note,
    ui.fields,
    ui.extraHead,
    ui.extra,
    ui.alert,
    h('div', { class: 'actions-row' }, ui.save),
  );
  root.append(
    sectionHead('Business profile', 'The business details and tax PIN the suite uses in messages, help requests and on the shop\u2019s other devices. The receipt header comes from Settings.'),
    card('Business details', 'building', form),
  );
  for (const [name, label, props] of FIELDS) {
    const el = input({ name: `profile-${name}`, ...props });
    ui.inputs.set(name, el);
    ui.fields.append(field(label, el));
  }
}

async function shown() {
  ui.alert.hide();
  // The shop settings as they are now, for the suggestions.
  const [reply] = await Promise.all([ui.ctx.shell.suiteCall('GET', '/api/orvane/business-profile'), ui.ctx.refresh()]);
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'The business profile could not be read.');
    return;
  }
  fill(reply.profile);
}

function fill(profile) {
  const p = profile && typeof profile === 'object' && !Array.isArray(profile) ? profile : {};
  const settings = (ui.ctx.state && ui.ctx.state.settings) || {};
  let suggested = false;
  for (const [name, , , from] of FIELDS) {
    const el = ui.inputs.get(name);
    if (name in p) el.value = String(p[name] ?? '');
    else {
      const value = from ? String(settings[from] || '').trim() : '';
      el.value = value === SEEDED_PIN ? '' : value;
      if (el.value) suggested = true;
    }
  }
  ui.note.hidden = !suggested;
  ui.note.textContent = 'Empty details are filled from the shop settings: save to keep them in the profile.';
  // Details the usual fields do not name.
  clear(ui.extra);
  for (const name of [...ui.inputs.keys()]) if (!FIELDS.some(([n]) => n === name)) ui.inputs.delete(name);
  const others = Object.keys(p).filter((name) => !FIELDS.some(([n]) => n === name));
  for (const name of others) {
    const el = input({ name: `profile-extra-${name}`, value: String(p[name] ?? '') });
    ui.inputs.set(name, el);
    ui.extra.append(field(labelOf(name), el));
  }
  ui.extraHead.hidden = !others.length;
}

// "tillNumber" -> "Till number".
function labelOf(name) {
  const words = name.replace(/[_-]+/g, ' ').replace(/([a-z0-9])([A-Z])/g, '$1 $2').trim().toLowerCase();
  return words ? words[0].toUpperCase() + words.slice(1) : name;
}

function save() {
  const body = {};
  for (const [name, el] of ui.inputs) body[name] = el.value.trim();
  return runAction({
    button: ui.save,
    alert: ui.alert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/business-profile', body),
    success: (reply) => reply.message || 'Business details saved.',
    after: (reply) => {
      fill(reply.profile);
      // The info reply carries the profile too.
      ui.ctx.shell.loadInfo(true);
    },
  });
}
