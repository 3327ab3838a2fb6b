// The counter: sell an item, check the customer's M-Pesa code, record the
// sale and hand over the receipt. The verdict of a check is shown large:
// green for a genuine payment, red for a fake or reused code, amber for a
// short payment and for a sale recorded before its confirmation arrived.
//
// Built for a scanner and the keyboard: a scan (the item code and Enter)
// lands in the item search and picks the item, the focus stays there for
// the next scan, Enter on the empty search or in Qty goes on to the payment,
// Enter in the code field checks it and Ctrl+Enter records from anywhere.
//
// A sale can also be paid through the shop's own merchant accounts: the
// payment panel (counter_payment.js) asks the customer to pay and records
// the sale once the payment is in. Saved customers are recalled by name or
// phone (counter_recall.js). The item search and basket (counter_items.js),
// the verdict panel (counter_verdict.js) and the side column
// (counter_side.js) are the screen's other helpers.
import { call } from '../api.js';
import { busy, card } from '../components.js';
import { QTY_RULE, itemPicker } from './counter_items.js';
import { paymentPanel } from './counter_payment.js';
import { stkPanel } from './counter_stk.js';
import { customerRecall } from './counter_recall.js';
import { updateSide } from './counter_side.js';
import { gateVerdict, recordedVerdict, verdictPanel } from './counter_verdict.js';
import { firstStartGuide } from './first_start.js';
import { alertBox, button, clear, codeInput, field, h, icon, input, kes, money, parseAmount, select } from '../dom.js';

const MODES = [
  ['M-Pesa', 'M-Pesa', 'mobile'],
  ['Cash', 'Cash', 'money'],
  ['Split', 'Cash + M-Pesa', 'exchange'],
  ['Request', 'Request payment', 'paper-plane'],
];
// The mode in which the customer is asked to pay through the shop's
// merchant account (an M-Pesa prompt or a PayPal checkout).
const REQUEST = 'Request';
// The payment mode text recorded for a split payment.
const SPLIT_MODE = 'Cash + M-Pesa';

const view = {
  id: 'counter',
  label: 'Counter',
  icon: 'shopping-cart',
  mount,
  update,
  shown,
};
export default view;

let ui = null;
// The item search and basket, and the verdict panel, working on `ui`.
let picker = null;
let verdicts = null;

function mount(root, ctx) {
  const f = {
    search: input({
      id: 'counter-item',
      placeholder: 'Type a name or code, or leave empty',
      role: 'combobox',
      'aria-autocomplete': 'list',
      'aria-expanded': 'false',
      'aria-controls': 'counter-item-menu',
      name: 'item-search',
      enterkeyhint: 'next',
    }),
    qty: input({ value: '1', inputmode: 'numeric', name: 'qty', class: 'num', 'aria-describedby': 'counter-qty-error', enterkeyhint: 'next' }),
    desc: input({ placeholder: 'What is being sold', name: 'items-desc' }),
    amount: input({ inputmode: 'decimal', placeholder: '0.00', name: 'amount', class: 'num big' }),
    tax: select([['16', 'VAT 16% (standard)'], ['0', 'No VAT (0%)']], { name: 'tax-rate' }),
    cashPart: input({ inputmode: 'decimal', placeholder: '0.00', name: 'cash-part', class: 'num' }),
    mpesaPart: input({ inputmode: 'decimal', name: 'mpesa-part', class: 'num', readonly: true, tabindex: '-1' }),
    code: codeInput({ placeholder: 'e.g. SGH7K2LM9P', name: 'mpesa-code', class: 'code-input', enterkeyhint: 'go' }),
    customer: input({ placeholder: 'Walk-In Customer', name: 'customer' }),
    phone: input({ type: 'tel', inputmode: 'tel', placeholder: '07XX XXX XXX', name: 'customer-phone' }),
    etims: input({ placeholder: 'KRA eTIMS CU invoice no. (optional)', name: 'etims-no', autocapitalize: 'characters' }),
    note: input({ placeholder: 'Optional note on the receipt', name: 'note' }),
    pending: h('input', { type: 'checkbox', name: 'allow-pending' }),
    tendered: input({ inputmode: 'decimal', placeholder: '0.00', name: 'cash-tendered', class: 'num big', enterkeyhint: 'go' }),
  };
  // The basket: one line per catalogue item, the last one picked is the one
  // the Qty field shows.
  ui = { ctx, f, mode: 'M-Pesa', product: null, basket: [], amountTouched: false, verdictFor: '' };
  picker = itemPicker(ui, { goOn, autoAmount });
  verdicts = verdictPanel(ui, { parts, splitParts, requestMode: REQUEST });

  const menu = h('ul', { class: 'combo-menu', role: 'listbox', id: 'counter-item-menu', 'aria-label': 'Matching items', hidden: true });
  ui.menu = menu;
  ui.qtyError = h('div', { class: 'field-error', id: 'counter-qty-error', hidden: true });
  const chip = h('div', { class: 'chip-row', hidden: true });
  ui.chip = chip;

  const modeButtons = MODES.map(([value, label, glyph]) =>
    h('button', { type: 'button', class: 'seg', dataset: { mode: value }, 'aria-pressed': 'false', onclick: () => setMode(value) }, icon(glyph), h('span', { text: label })),
  );
  ui.modeButtons = modeButtons;

  const verifyBtn = button('Verify', { class: 'btn btn--verify', name: 'verify', title: 'Check the code (Enter)' }, 'shield');
  ui.verifyBtn = verifyBtn;
  verifyBtn.addEventListener('click', () => verdicts.verify());
  const saleBtn = button('Record sale', { class: 'btn btn--primary btn--big', name: 'record-sale', title: 'Record the sale (Ctrl+Enter)' }, 'check');
  ui.saleBtn = saleBtn;
  saleBtn.addEventListener('click', () => recordSale(saleBtn));
  const clearBtn = button('Clear', { class: 'btn btn--ghost', name: 'clear-sale' }, 'eraser');
  clearBtn.addEventListener('click', () => resetForm(true));
  ui.alert = alertBox();

  ui.splitRow = h('div', { class: 'row', hidden: true }, field('Cash part (KES)', f.cashPart), field('M-Pesa part (KES)', f.mpesaPart));
  ui.changeDue = h('div', { class: 'change-due', id: 'change-due', 'aria-live': 'polite', hidden: true });
  ui.cashBlock = h('div', { class: 'row cash-block', hidden: true }, field('Cash tendered (KES)', f.tendered, null, 'grow'), ui.changeDue);
  ui.recall = customerRecall({ nameInput: f.customer, phoneInput: f.phone, onPick: () => ui.payment.refresh() });
  ui.payment = paymentPanel({ sale: paymentSale, onPaid: (payment) => recordSale(saleBtn, payment), onStart: () => ui.alert.hide() });
  // The M-Pesa prompt through the shop's own Daraja account (M-Pesa mode).
  ui.stk = stkPanel({ sale: promptSale, onRecorded: (reply, body) => saleRecorded(reply, { ...body, mpesaCode: reply.paymentCode }, true), onStart: () => ui.alert.hide() });
  f.phone.addEventListener('input', () => ui.payment.refresh());
  f.amount.addEventListener('input', () => ui.payment.refresh());
  ui.mpesaBlock = h(
    'div',
    { class: 'mpesa-block' },
    h('label', { for: 'counter-code', class: 'code-label' }, icon('mobile'), ' Customer\u2019s M-Pesa code'),
    h('div', { class: 'code-row' }, f.code, verifyBtn),
    h('div', { class: 'hint', text: 'Scan or type the code, then press Enter to check it against the payments that reached the till.' }),
    h('label', { class: 'check-line' }, f.pending, h('span', { text: 'Record even if the confirmation has not arrived yet (receipt shows PENDING STATEMENT CHECK)' })),
  );
  f.code.id = 'counter-code';
  f.customer.id = 'counter-customer';
  f.phone.id = 'counter-phone';

  const searchWrap = h('div', { class: 'combo' }, f.search, menu);
  const form = h(
    'form',
    { class: 'sale-form', autocomplete: 'off', onsubmit: (e) => e.preventDefault() },
    h(
      'div',
      { class: 'row row--item' },
      h('div', { class: 'field grow' }, h('label', { for: 'counter-item', text: 'Item' }), searchWrap),
      field('Qty', f.qty, null, 'narrow'),
    ),
    ui.qtyError,
    chip,
    field('Description', f.desc),
    h('div', { class: 'row' }, field('Amount (KES)', f.amount, null, 'grow'), field('VAT', f.tax)),
    h('div', { class: 'field' }, h('span', { class: 'label', text: 'Payment' }), h('div', { class: 'segmented', role: 'group', 'aria-label': 'Payment mode' }, modeButtons)),
    ui.splitRow,
    ui.cashBlock,
    ui.mpesaBlock,
    h(
      'div',
      { class: 'row' },
      h('div', { class: 'field grow' }, h('label', { for: 'counter-customer', text: 'Customer' }), ui.recall.wrap(f.customer)),
      h('div', { class: 'field grow' }, h('label', { for: 'counter-phone', text: 'Customer phone' }), ui.recall.wrap(f.phone)),
      field('eTIMS invoice no.', f.etims, null, 'grow'),
    ),
    // After the customer's phone, which the M-Pesa prompt goes to.
    ui.payment.el,
    ui.stk.el,
    field('Note', f.note),
    ui.alert,
    h('div', { class: 'form-actions' }, saleBtn, clearBtn, h('span', { class: 'kbd-hint' }, h('kbd', { text: 'Ctrl' }), '+', h('kbd', { text: 'Enter' }), ' records')),
  );

  // The verdict panel: large, coloured, unmistakable.
  ui.verdict = h('section', { class: 'verdict verdict--idle', id: 'verdict', 'aria-live': 'assertive', 'aria-label': 'M-Pesa check', dataset: { status: '' } });
  ui.kpis = h('div', { class: 'mini-kpis' });
  ui.waiting = h('div', { class: 'waiting' });
  ui.latest = h('div', { class: 'latest' });

  ui.guide = firstStartGuide(ctx);
  root.append(
    h('h1', { class: 'sr-only', text: 'Counter' }),
    ui.guide,
    h(
      'div',
      { class: 'counter-grid' },
      h('div', { class: 'counter-main' }, card('New sale', 'shopping-cart', form)),
      h(
        'div',
        { class: 'counter-side' },
        ui.verdict,
        card('Waiting M-Pesa payments', 'inbox', h('p', { class: 'card-note', text: 'Payments that reached the till and have no receipt yet. Tap Use to sell against one.' }), ui.waiting),
        card('Counter totals', 'bar-chart', ui.kpis, ui.latest),
      ),
    ),
  );

  // Behaviour.
  f.search.addEventListener('input', () => picker.openMenu());
  f.search.addEventListener('focus', () => {
    if (f.search.value.trim()) picker.openMenu();
  });
  f.search.addEventListener('keydown', picker.onSearchKey);
  // Closed a moment after the field loses focus (a click on an item lands
  // first), unless the focus has come back by then.
  f.search.addEventListener('blur', () =>
    setTimeout(() => {
      if (document.activeElement !== f.search) picker.closeMenu();
    }, 150),
  );
  f.qty.addEventListener('input', () => {
    picker.checkQty(false);
    autoAmount();
  });
  f.qty.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      if (picker.checkQty(true)) goOn(f.qty);
    }
  });
  f.amount.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      goOn(f.amount);
    }
  });
  f.cashPart.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      goOn(f.cashPart);
    }
  });
  f.amount.addEventListener('input', () => {
    ui.amountTouched = f.amount.value.trim() !== '';
    splitParts();
    verdicts.staleVerdict();
  });
  f.cashPart.addEventListener('input', () => {
    splitParts();
    verdicts.staleVerdict();
  });
  f.tendered.addEventListener('input', () => showChange());
  f.tendered.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      recordSale(saleBtn);
    }
  });
  f.code.addEventListener('input', () => verdicts.staleVerdict());
  f.code.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      verdicts.verify();
    }
  });
  // Ctrl+Enter records from anywhere while the counter is shown: in the
  // form, on a waiting payment's Use button, or with the focus nowhere.
  ui.root = root;
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey) || e.defaultPrevented) return;
    if (root.hidden || document.querySelector('dialog[open]') || ui.guide.contains(e.target)) return;
    e.preventDefault();
    recordSale(saleBtn);
  });

  // On a narrow screen the verdict sits right under the code field, where
  // the cashier is looking; on a wide one it heads the side column.
  const side = root.querySelector('.counter-side');
  const narrow = window.matchMedia('(max-width: 1100px)');
  const place = () => {
    if (narrow.matches) ui.mpesaBlock.after(ui.verdict);
    else side.prepend(ui.verdict);
  };
  narrow.addEventListener('change', place);
  place();

  setMode('M-Pesa');
  verdicts.setVerdict(null);
  ui.stk.refreshEnabled().then(() => showStk());
}

function shown(params) {
  ui.recall.load();
  if (params && params.customer) {
    ui.recall.fill(params.customer);
    ui.f.search.focus();
  } else if (params && params.product) picker.pickProduct(params.product);
  else if (params && params.inbox) useInbox(params.inbox);
  else if (!ui.f.search.closest('form').contains(document.activeElement)) ui.f.search.focus();
}

// ---- amount ----------------------------------------------------------


function autoAmount() {
  const q = picker.quantity();
  if (ui.current && q !== null && q !== ui.current.qty) {
    ui.current.qty = q;
    picker.renderBasket();
  }
  // A basket of several items is paid in full: its amount is its total.
  const several = ui.basket.length > 1;
  ui.f.amount.readOnly = several;
  if (ui.basket.length && (several || !ui.amountTouched) && q !== null) {
    ui.f.amount.value = money(picker.basketTotal()).replace(/,/g, '');
  }
  splitParts();
  verdicts.staleVerdict();
  showChange();
}

// The change to hand back, large, as soon as the cash tendered is typed.
function showChange() {
  const tendered = parseAmount(ui.f.tendered.value);
  const cash = parts().cashKES;
  const show = ui.mode !== 'M-Pesa' && tendered > 0 && cash > 0;
  ui.changeDue.hidden = !show;
  if (!show) return;
  const change = Math.round((tendered - cash) * 100) / 100;
  ui.changeDue.classList.toggle('is-short', change < 0);
  clear(ui.changeDue);
  ui.changeDue.append(
    h('span', { class: 'change-label', text: change < 0 ? 'Short by' : 'Change' }),
    h('strong', { class: 'change-amount', text: kes(Math.abs(change)) }),
  );
}

// Enter "goes on": from the item to the amount when there is none yet,
// then to what the payment mode needs next (the cash part, the M-Pesa code,
// or the Record button for cash).
function goOn(from) {
  const f = ui.f;
  if (from !== f.amount && from !== f.cashPart && !(parseAmount(f.amount.value) > 0)) {
    f.amount.focus();
    f.amount.select();
    return;
  }
  if (ui.mode === 'Split' && from !== f.cashPart) {
    f.cashPart.focus();
    f.cashPart.select();
  } else if (ui.mode === 'Cash' && from === f.search && !f.tendered.value.trim()) {
    f.tendered.focus();
  } else if (ui.mode === 'Cash') {
    ui.saleBtn.focus();
  } else if (ui.mode === REQUEST) {
    ui.payment.focus();
  } else {
    f.code.focus();
    f.code.select();
  }
}

// ---- payment -----------------------------------------------------------

function setMode(mode) {
  // Leaving the request stops watching for its payment.
  if (ui.mode === REQUEST && mode !== REQUEST && ui.payment.watching()) ui.payment.cancel();
  ui.mode = mode;
  for (const b of ui.modeButtons) {
    const on = b.dataset.mode === mode;
    b.classList.toggle('is-on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  ui.splitRow.hidden = mode !== 'Split';
  ui.mpesaBlock.hidden = mode === 'Cash' || mode === REQUEST;
  ui.cashBlock.hidden = mode === 'M-Pesa' || mode === REQUEST;
  // A payment that came in but is not recorded yet stays in view.
  ui.payment.el.hidden = mode !== REQUEST && !ui.payment.paid();
  if (mode !== 'M-Pesa' && ui.stk.watching()) ui.stk.stop();
  showStk();
  if (mode === REQUEST) ui.payment.refresh();
  verdicts.placeVerdict();
  splitParts();
  verdicts.staleVerdict();
  showChange();
}

// The Daraja prompt in M-Pesa mode, when the owner has turned Daraja on (or
// while a prompt is still being watched).
function showStk() {
  ui.stk.el.hidden = !(ui.mode === 'M-Pesa' && ui.stk.enabled()) && !ui.stk.watching();
}

function splitParts() {
  const total = parseAmount(ui.f.amount.value);
  const cash = Math.min(parseAmount(ui.f.cashPart.value), total);
  ui.f.mpesaPart.value = total > 0 ? money(Math.max(total - cash, 0)).replace(/,/g, '') : '';
}

// The two parts of the payment as the engine wants them.
function parts() {
  const total = parseAmount(ui.f.amount.value);
  if (ui.mode === 'Cash') return { paymentMode: 'Cash', cashKES: total, mpesaKES: 0 };
  if (ui.mode === 'M-Pesa') return { paymentMode: 'M-Pesa', cashKES: 0, mpesaKES: total };
  // Money paid into the shop's merchant account: no till code to check, so
  // it goes in the part that is not M-Pesa, under the provider's name.
  if (ui.mode === REQUEST) return { paymentMode: ui.payment.mode(), cashKES: total, mpesaKES: 0 };
  const cash = Math.min(parseAmount(ui.f.cashPart.value), total);
  return { paymentMode: SPLIT_MODE, cashKES: cash, mpesaKES: Math.round((total - cash) * 100) / 100 };
}

// ---- sale --------------------------------------------------------------

// The sale as the payment panel needs it.
function paymentSale() {
  const f = ui.f;
  const picked = ui.recall.picked();
  const desc = f.desc.value.trim() || ui.basket.map((l) => `${l.qty} x ${l.p.name}`).join(', ') || f.search.value.trim();
  return { amountKES: parseAmount(f.amount.value), phone: f.phone.value.trim(), email: picked ? String(picked.email || '') : '', description: desc };
}

// A refusal before anything is sent: shown, and handed back to the caller.
function refuse(kind, text, title, focus) {
  ui.alert.show(kind, text, title);
  if (focus) focus.focus();
  return { ok: false, error: text };
}

// Records the sale. `payment` is a payment the panel saw come in: the sale
// is recorded under its provider with its reference in the note. Resolves
// to the engine's reply (or a refusal {ok: false, error}).
async function recordSale(btn, payment) {
  const f = ui.f;
  if (ui.mode === REQUEST && !payment) {
    // Recorded once the customer has paid, never before.
    if (ui.payment.paid()) return ui.payment.recordPaid();
    return refuse('info', 'Send the payment request first: the sale is recorded by itself once the customer has paid.', 'Waiting for the payment', null);
  }
  const p = payment ? { paymentMode: payment.mode, cashKES: parseAmount(f.amount.value), mpesaKES: 0 } : parts();
  const total = p.cashKES + p.mpesaKES;
  ui.alert.hide();
  if (!picker.checkQty(true)) {
    ui.alert.show('error', QTY_RULE, 'Sale not recorded');
    return { ok: false, error: QTY_RULE };
  }
  if (payment) {
    // The sale must be for what came in.
    const due = payment.paidKES > 0 ? payment.paidKES : payment.requestedKES;
    if (Math.abs(total - due) > 0.009) {
      // Said in the payment panel, beside its Record paid sale button.
      f.amount.focus();
      return { ok: false, error: `The customer paid ${kes(due)} but the sale now totals ${kes(total)}. Make the sale ${kes(due)}, then press Record paid sale.` };
    }
  }
  if (!ui.product && total <= 0.009) return refuse('error', 'Please enter a sale amount greater than KES 0.', undefined, f.amount);
  if (p.mpesaKES > 0.009 && !f.code.value.trim()) return refuse('error', 'Please enter the M-Pesa confirmation code so it is locked against reuse.', undefined, f.code);
  const tendered = ui.mode === 'Cash' || ui.mode === 'Split' ? parseAmount(f.tendered.value) : 0;
  if (p.cashKES > 0.009 && tendered > 0 && tendered + 0.009 < p.cashKES) {
    return refuse('error', `The cash tendered (${kes(tendered)}) does not cover the cash part of ${kes(p.cashKES)}.`, 'Sale not recorded', f.tendered);
  }
  const body = saleBody(p, payment, tendered);
  const reply = await busy(btn, () => call('/api/sale', body));
  if (!reply) return { ok: false, error: 'A sale is being recorded already.' };
  if (!reply.ok) {
    const error = reply.error || 'The sale was not recorded.';
    const gate = gateVerdict(error);
    if (gate) {
      ui.lastVerdict = gate;
      ui.verdictFor = verdicts.verdictKey();
      verdicts.setVerdict(gate);
      verdicts.revealVerdict();
      ui.alert.show(gate.status === 'SHORT' ? 'warn' : 'error', gate.detail, `Sale not recorded: ${gate.title}`);
    } else {
      ui.alert.show('error', error, 'Sale not recorded');
    }
    ui.ctx.refresh();
    return { ok: false, error };
  }
  // A sale that had to be verified is; one recorded ahead of its
  // confirmation may still have found it: the state says which.
  const checkedGreen = ui.lastVerdict && ui.lastVerdict.status === 'VERIFIED' && !ui.lastVerdict.stale;
  return saleRecorded(reply, body, !body.mpesaCode || body.requireVerified || checkedGreen);
}

// The sale as the engine takes it, from the form and the payment parts.
function saleBody(p, payment, tendered) {
  const f = ui.f;
  const desc = f.desc.value.trim() || (ui.product ? '' : f.search.value.trim());
  const body = {
    productID: ui.product ? Number(ui.product.id) : 0,
    qty: picker.quantity(),
    itemsDesc: desc,
    customerName: f.customer.value.trim(),
    paymentMode: p.paymentMode,
    mpesaCode: p.mpesaKES > 0.009 ? f.code.value.trim() : '',
    cashKES: p.cashKES,
    mpesaKES: p.mpesaKES,
    taxRate: Number(f.tax.value),
    etimsCuNo: f.etims.value.trim(),
    cashierNote: [f.note.value.trim(), payment ? payment.note : ''].filter(Boolean).join(' \u00b7 '),
    requireVerified: !f.pending.checked,
    // The provider's reference: the engine lets one payment pay one sale.
    providerRef: payment ? payment.reference : '',
  };
  if (ui.basket.length > 1) {
    // Several items: the engine prices every line from the catalogue.
    delete body.productID;
    delete body.qty;
    delete body.taxRate;
    body.lines = ui.basket.map((l) => ({ productID: Number(l.p.id), qty: l.qty }));
  }
  if (p.cashKES > 0.009 && tendered > 0) body.cashTenderedKES = tendered;
  return body;
}

// The prompt's sale: the whole total on M-Pesa, to the customer's phone.
function promptSale() {
  const f = ui.f;
  if (!picker.checkQty(true)) return { error: QTY_RULE, focus: f.qty };
  const total = parseAmount(f.amount.value);
  if (!(total > 0)) return { error: 'Enter the sale amount first: the prompt asks for the sale total.', focus: f.amount };
  const phone = f.phone.value.trim();
  if (!phone) return { error: 'Type the customer\u2019s phone number first: the prompt goes to that phone.', focus: f.phone };
  const body = saleBody({ paymentMode: 'M-Pesa', cashKES: 0, mpesaKES: total }, null, 0);
  delete body.mpesaCode;
  body.requireVerified = true;
  return { phone, body };
}

// A recorded sale: the receipt, a fresh form and the verdict of the sale.
async function saleRecorded(reply, body, verifiedAtFirst) {
  let verified = verifiedAtFirst;
  ui.ctx.toast(`Sale ${reply.saleNo} recorded · ${reply.totalFormatted}`);
  resetForm(false);
  ui.lastVerdict = null;
  verdicts.setVerdict(recordedVerdict(reply, body, verified));
  if (typeof reply.changeKES === 'number') showRecordedChange(reply.changeKES);
  ui.ctx.showReceipt({
    saleNo: reply.saleNo,
    totalFormatted: reply.totalFormatted,
    officialHTML: reply.officialHTML,
    thermal80mm: reply.thermal80mm,
    onClose: () => showSearch(),
  });
  const state = await ui.ctx.refresh();
  const row = state && state.sales.find((s) => s.saleNo === reply.saleNo);
  if (row && body.mpesaCode && row.verifiedMpesa !== verified && ui.verdict.dataset.status === (verified ? '' : 'PENDING')) {
    verified = row.verifiedMpesa;
    verdicts.setVerdict(recordedVerdict(reply, body, verified));
  }
  return reply;
}

// The change of the sale just recorded stays in view, large, until the next
// sale begins.
function showRecordedChange(change) {
  ui.changeDue.hidden = false;
  ui.changeDue.classList.remove('is-short');
  clear(ui.changeDue);
  ui.changeDue.append(h('span', { class: 'change-label', text: 'Give change' }), h('strong', { class: 'change-amount', text: kes(change) }));
  ui.cashBlock.hidden = false;
}

// The item search, in view below the sticky bars, ready for the next sale.
function showSearch() {
  if (ui.root.hidden) return;
  ui.f.search.focus({ preventScroll: true });
  ui.f.search.scrollIntoView({ block: 'nearest' });
}

function resetForm(clearVerdict) {
  const f = ui.f;
  for (const k of ['search', 'desc', 'amount', 'cashPart', 'mpesaPart', 'code', 'customer', 'phone', 'etims', 'note', 'tendered']) f[k].value = '';
  ui.recall.forget();
  f.qty.value = '1';
  picker.checkQty(false);
  f.pending.checked = false;
  f.tax.value = '16';
  ui.product = null;
  ui.basket = [];
  ui.current = null;
  picker.renderBasket();
  f.amount.readOnly = false;
  f.tax.disabled = false;
  ui.amountTouched = false;
  ui.alert.hide();
  showChange();
  picker.closeMenu();
  if (clearVerdict) {
    ui.lastVerdict = null;
    verdicts.setVerdict(null);
    ui.payment.reset();
    ui.stk.reset();
  } else ui.payment.refresh();
  showSearch();
}

// "Use" on a waiting payment: its code and amount fill the sale and the
// code is checked; Ctrl+Enter then records.
function useInbox(row) {
  setMode('M-Pesa');
  ui.f.code.value = row.txCode || '';
  if (!parseAmount(ui.f.amount.value)) {
    ui.f.amount.value = money(row.amountKES).replace(/,/g, '');
    ui.amountTouched = true;
  }
  if (!ui.f.customer.value.trim() && row.senderName) ui.f.customer.value = row.senderName;
  splitParts();
  verdicts.verify();
}

// ---- side panels -------------------------------------------------------

function update(state) {
  ui.guide.update(state);
  updateSide(ui, state, useInbox);
  // Labels that follow the kind of shop.
  const singular = state.settings.itemSingular;
  if (singular) ui.f.search.placeholder = `Search ${singular.toLowerCase()} by name or code, or type a description`;
}
