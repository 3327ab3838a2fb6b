// Customer cards: the shop's regular customers with their phone, e-mail,
// KRA PIN, address, NFC tag and notes, recalled at the counter by name or
// phone. Add, edit, find, delete, or start a sale for one.
import { canSee } from '../access.js';
import { card, sectionHead } from '../components.js';
import { matchCustomers } from '../customer_cards.js';
import { alertBox, button, field, h, input } from '../dom.js';
import { confirmAction, keyedList, runAction } from '../forms.js';
import { routeById } from '../routes.js';

const view = { id: 'customers', label: 'Customers', icon: 'address-book', mount, shown, session };
export default view;

const FIELDS = [
  ['name', 'Name', { required: true, autocomplete: 'off' }],
  ['phone', 'Phone', { type: 'tel', inputmode: 'tel', placeholder: '07XX XXX XXX' }],
  ['email', 'E-mail', { type: 'email', inputmode: 'email' }],
  ['kraPin', 'KRA PIN', { class: 'mono', autocapitalize: 'characters', placeholder: 'e.g. P051234567Q' }],
  ['address', 'Address', {}],
  ['nfcTag', 'NFC tag', { class: 'mono', autocapitalize: 'characters' }],
];

let ui = null;

function mount(root, ctx) {
  ui = { ctx, cards: [], editing: null, loaded: false };
  const f = {};
  for (const [name, , props] of FIELDS) f[name] = input({ name: `customer-${name}`, ...props });
  f.notes = h('textarea', { name: 'customer-notes', rows: 2 });
  ui.f = f;
  ui.formTitle = h('span', { text: 'New customer' });
  ui.save = button('Save customer', { class: 'btn btn--primary', name: 'save-customer', type: 'submit' }, 'check');
  ui.cancel = button('Cancel editing', { class: 'btn', name: 'cancel-edit', hidden: true }, 'times');
  ui.cancel.addEventListener('click', () => edit(null));
  ui.formAlert = alertBox();
  ui.form = h(
    'form',
    { class: 'customer-form', autocomplete: 'off', 'aria-labelledby': 'customer-form-title', onsubmit: (e) => (e.preventDefault(), save()) },
    h(
      'div',
      { class: 'form-grid form-grid--2' },
      FIELDS.map(([name, label]) => field(label, f[name], null, name === 'name' ? 'field--wide' : '')),
      field('Notes', f.notes, null, 'field--wide'),
    ),
    ui.formAlert,
    h('div', { class: 'actions-row' }, ui.save, ui.cancel),
  );
  ui.formCard = h('section', { class: 'card' }, h('h2', { class: 'card-title', id: 'customer-form-title' }, ui.formTitle), ui.form);

  ui.search = input({ type: 'search', name: 'customer-search', placeholder: 'Find by name, phone, e-mail or KRA PIN', 'aria-label': 'Find a customer' });
  ui.search.addEventListener('input', () => render());
  ui.listAlert = alertBox();
  ui.count = h('p', { class: 'muted customer-count', 'aria-live': 'polite' });
  ui.list = h('div', { class: 'keyed-list customer-list' });
  root.append(
    sectionHead('Customers', 'Regular customers for quick recall at the counter: type part of a name or phone in the sale\u2019s customer field.'),
    h('div', { class: 'suite-grid suite-grid--2' }, ui.formCard, card('Saved customers', 'users', h('div', { class: 'toolbar' }, ui.search), ui.listAlert, ui.count, ui.list)),
  );
  session(ctx.perms, ctx);
}

async function shown() {
  await load();
}

function session() {
  if (!ui) return;
  const mayWrite = ui.ctx.can('canCreate') || ui.ctx.can('canEdit');
  ui.formCard.hidden = !mayWrite;
  if (!mayWrite) edit(null);
  render(true);
}

async function load() {
  const reply = await ui.ctx.shell.suiteCall('GET', '/api/orvane/customers');
  if (!reply.ok) {
    ui.listAlert.show('error', reply.error || 'The customer list could not be read.');
    return;
  }
  ui.listAlert.hide();
  take(reply.customers);
}

function take(list) {
  ui.cards = (Array.isArray(list) ? list : []).filter((c) => c && typeof c === 'object' && !Array.isArray(c));
  ui.loaded = true;
  render();
}

function render(redraw = false) {
  if (!ui.loaded) return;
  const q = ui.search.value.trim();
  const rows = q ? matchCustomers(ui.cards, q, ['phone', 'email', 'kraPin', 'address', 'nfcTag', 'notes']) : ui.cards;
  ui.count.textContent = q ? `${rows.length} of ${ui.cards.length} customers` : `${ui.cards.length} customer${ui.cards.length === 1 ? '' : 's'}`;
  if (redraw) ui.list.replaceChildren();
  const perms = ui.ctx.perms;
  // The row's buttons follow the member's rights, so they are part of its key.
  const rights = ['canCreate', 'canEdit', 'canDelete'].map((a) => (ui.ctx.can(a) ? 1 : 0)).join('');
  keyedList(ui.list, rows, (c) => `${c.id || `~${c.name}|${c.phone}`}|${rights}`, (c) => row(c, perms), q ? 'No customer matches.' : 'No customers saved yet. Add the first one with the form.');
}

function row(c, perms) {
  const details = [c.phone, c.email, c.kraPin ? `PIN ${c.kraPin}` : '', c.address, c.nfcTag ? `NFC ${c.nfcTag}` : ''].filter(Boolean).join(' \u00b7 ');
  const actions = [];
  const counter = routeById('counter');
  if (counter && canSee(counter, perms)) {
    actions.push(button('Sell', { class: 'btn btn--small', 'aria-label': `Sell to ${c.name}`, onclick: () => ui.ctx.go('counter', { customer: c }) }, 'shopping-cart'));
  }
  if (ui.ctx.can('canCreate') || ui.ctx.can('canEdit')) {
    actions.push(button('Edit', { class: 'btn btn--small', 'aria-label': `Edit ${c.name}`, onclick: () => edit(c) }, 'pencil'));
  }
  // A card without an identifier (written by hand into the file) cannot be
  // named for deletion: removing "no identifier" would remove them all.
  if (ui.ctx.can('canDelete') && String(c.id || '').trim()) {
    const del = button('Delete', { class: 'btn btn--small btn--danger', 'aria-label': `Delete ${c.name}` }, 'trash');
    del.addEventListener('click', () => remove(c, del));
    actions.push(del);
  }
  return h(
    'div',
    { class: 'keyed-row customer-row', dataset: { id: c.id || '' } },
    h(
      'div',
      { class: 'grow' },
      h('strong', { class: 'customer-name', text: c.name || '(no name)' }),
      details ? h('div', { class: 'muted customer-details', text: details }) : null,
      c.notes ? h('div', { class: 'customer-notes', text: c.notes }) : null,
    ),
    actions.length ? h('div', { class: 'row-actions' }, actions) : null,
  );
}

function edit(c) {
  ui.editing = c;
  for (const [name] of FIELDS) ui.f[name].value = c ? String(c[name] || '') : '';
  ui.f.notes.value = c ? String(c.notes || '') : '';
  ui.formTitle.textContent = c ? `Edit ${c.name}` : 'New customer';
  ui.save.querySelector('span').textContent = c ? 'Save changes' : 'Save customer';
  ui.cancel.hidden = !c;
  ui.formAlert.hide();
  if (c) {
    ui.formCard.scrollIntoView({ block: 'nearest' });
    ui.f.name.focus();
  }
}

function save() {
  const body = { name: ui.f.name.value.trim(), notes: ui.f.notes.value };
  for (const [name] of FIELDS) body[name] = ui.f[name].value;
  body.name = body.name.trim();
  if (!body.name) {
    ui.formAlert.show('error', 'Enter customer name.');
    ui.f.name.focus();
    return undefined;
  }
  if (ui.editing && String(ui.editing.id || '').trim()) body.id = ui.editing.id;
  return runAction({
    button: ui.save,
    alert: ui.formAlert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/customers', body),
    after: (reply) => {
      edit(null);
      ui.formAlert.show('ok', reply.message || 'Customer saved.', reply.customer ? reply.customer.name : undefined);
      take(reply.customers);
      ui.f.name.focus();
    },
  });
}

async function remove(c, btn) {
  const ok = await confirmAction({ title: `Delete ${c.name}?`, text: 'The customer card is removed. Sales already recorded for this customer stay as they are.', confirmLabel: 'Delete', danger: true });
  if (!ok) return;
  await runAction({
    button: btn,
    alert: ui.listAlert,
    work: () => ui.ctx.shell.suiteCall('DELETE', `/api/orvane/customers?id=${encodeURIComponent(c.id)}`),
    after: (reply) => {
      if (ui.editing && ui.editing.id === c.id) edit(null);
      take(reply.customers);
      // The engine answers ok also when no card had that identifier.
      if (ui.cards.some((x) => x.id === c.id)) ui.listAlert.show('error', `${c.name} was not deleted: the engine did not find the card. Reload the screen and try again.`);
      else ui.listAlert.show('ok', `${c.name} deleted.`);
    },
  });
}
