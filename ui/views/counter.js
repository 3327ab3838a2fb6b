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
// phone (counter_recall.js).
import { call } from '../api.js';
import { busy, card } from '../components.js';
import { paymentPanel } from './counter_payment.js';
import { customerRecall } from './counter_recall.js';
import { firstStartGuide } from './first_start.js';
import { alertBox, button, changed, clear, codeInput, field, h, icon, input, keepFocus, kes, money, parseAmount, select } from '../dom.js';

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

// How each verdict looks: tone and glyph.
const VERDICTS = {
  VERIFIED: { tone: 'ok', glyph: 'check-circle', label: 'Verified' },
  REUSED: { tone: 'stop', glyph: 'ban', label: 'Blocked · code reuse' },
  MISSING: { tone: 'stop', glyph: 'times-circle', label: 'Blocked · not received' },
  SHORT: { tone: 'warn', glyph: 'exclamation-triangle', label: 'Short payment' },
  EMPTY: { tone: 'idle', glyph: 'keyboard-o', label: 'Code needed' },
  PENDING: { tone: 'warn', glyph: 'clock-o', label: 'Recorded \u2014 not yet confirmed' },
};

// Quantities are whole items: 1, 2, 3 ...
const QTY_RULE = 'Qty must be a whole number of 1 or more.';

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
  verifyBtn.addEventListener('click', () => verify());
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
  f.search.addEventListener('input', () => openMenu());
  f.search.addEventListener('focus', () => {
    if (f.search.value.trim()) openMenu();
  });
  f.search.addEventListener('keydown', onSearchKey);
  // Closed a moment after the field loses focus (a click on an item lands
  // first), unless the focus has come back by then.
  f.search.addEventListener('blur', () =>
    setTimeout(() => {
      if (document.activeElement !== f.search) closeMenu();
    }, 150),
  );
  f.qty.addEventListener('input', () => {
    checkQty(false);
    autoAmount();
  });
  f.qty.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      if (checkQty(true)) goOn(f.qty);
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
    staleVerdict();
  });
  f.cashPart.addEventListener('input', () => {
    splitParts();
    staleVerdict();
  });
  f.tendered.addEventListener('input', () => showChange());
  f.tendered.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      recordSale(saleBtn);
    }
  });
  f.code.addEventListener('input', () => staleVerdict());
  f.code.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      verify();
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
  setVerdict(null);
}

function shown(params) {
  ui.recall.load();
  if (params && params.customer) {
    ui.recall.fill(params.customer);
    ui.f.search.focus();
  } else if (params && params.product) pickProduct(params.product);
  else if (params && params.inbox) useInbox(params.inbox);
  else if (!ui.f.search.closest('form').contains(document.activeElement)) ui.f.search.focus();
}

// ---- products ----------------------------------------------------------

function products() {
  return (ui.ctx.state && ui.ctx.state.products) || [];
}

// Items whose name or code holds the text; an item whose code is exactly the
// text (a scan) comes first.
function matches(text) {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  // A scanned barcode names exactly one item.
  const scanned = extraOf(null, text.trim());
  if (scanned) {
    const p = products().find((x) => String(x.id) === String(scanned.id));
    if (p) return [p];
  }
  const found = products().filter((p) => String(p.name).toLowerCase().includes(q) || String(p.code).toLowerCase().includes(q));
  const exact = found.findIndex((p) => String(p.code).toLowerCase() === q);
  if (exact > 0) found.unshift(...found.splice(exact, 1));
  return found.slice(0, 8);
}

// What the catalogue keeps beside a product (its barcodes and low-stock
// level), found by the product or by one of its barcodes.
function extraOf(p, barcode) {
  const extras = (ui.ctx.state && ui.ctx.state.catalogueExtras && ui.ctx.state.catalogueExtras.products) || [];
  if (p) return extras.find((e) => String(e.id) === String(p.id)) || null;
  return extras.find((e) => (e.barcodes || []).includes(barcode)) || null;
}

// A product whose stock is counted (it has a low-stock level) and has run out.
function soldOut(p) {
  const extra = extraOf(p);
  return !!extra && Number(extra.lowStockLevel) > 0 && Number(p.stockQty) <= 0;
}

function stockText(p) {
  if (soldOut(p)) return 'SOLD OUT';
  const extra = extraOf(p);
  if (Number(p.stockQty) > 0 && extra && Number(p.stockQty) <= Number(extra.lowStockLevel)) return `only ${p.stockQty} left`;
  return Number(p.stockQty) > 0 ? `${p.stockQty} in stock` : 'stock not counted';
}

function openMenu() {
  const list = matches(ui.f.search.value);
  clear(ui.menu);
  ui.menuItems = list;
  ui.menuIndex = list.length ? 0 : -1;
  if (!list.length) {
    if (ui.f.search.value.trim() && products().length) {
      ui.menu.append(h('li', { class: 'combo-empty', role: 'option', 'aria-disabled': 'true', text: 'No catalogue item matches: the text will be the description.' }));
      ui.menu.hidden = false;
    } else {
      ui.menu.hidden = true;
    }
    ui.f.search.setAttribute('aria-expanded', String(!ui.menu.hidden));
    ui.f.search.removeAttribute('aria-activedescendant');
    return;
  }
  list.forEach((p, i) => {
    const stock = stockText(p);
    ui.menu.append(
      h(
        'li',
        {
          role: 'option',
          id: `counter-item-${i}`,
          'aria-selected': String(i === 0),
          class: i === 0 ? 'is-active' : '',
          dataset: { id: p.id },
          onmousedown: (e) => {
            e.preventDefault();
            pickProduct(p);
          },
        },
        h('span', { class: 'combo-name', text: p.name }),
        h('span', { class: 'combo-meta', text: `${p.code} · ${money(p.unitPrice)} · ${stock}` }),
      ),
    );
  });
  ui.menu.hidden = false;
  ui.f.search.setAttribute('aria-expanded', 'true');
  markActive();
}

function markActive() {
  [...ui.menu.children].forEach((li, i) => {
    li.classList.toggle('is-active', i === ui.menuIndex);
    li.setAttribute('aria-selected', String(i === ui.menuIndex));
  });
  if (ui.menuIndex >= 0) ui.f.search.setAttribute('aria-activedescendant', `counter-item-${ui.menuIndex}`);
  else ui.f.search.removeAttribute('aria-activedescendant');
}

function closeMenu() {
  ui.menu.hidden = true;
  ui.f.search.setAttribute('aria-expanded', 'false');
  ui.f.search.removeAttribute('aria-activedescendant');
}

function onSearchKey(e) {
  if (e.ctrlKey || e.metaKey) return;
  const items = ui.menuItems || [];
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    if (ui.menu.hidden) openMenu();
    if (!items.length) return;
    e.preventDefault();
    ui.menuIndex = (ui.menuIndex + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length;
    markActive();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    const text = ui.f.search.value.trim();
    if (!text) {
      // Nothing typed: the item is chosen, go on to the payment.
      closeMenu();
      goOn(ui.f.search);
      return;
    }
    // A scanner types faster than the list follows: read the text again.
    if (ui.menu.hidden || !items.length) openMenu();
    const list = ui.menuItems || [];
    if (!ui.menu.hidden && list[ui.menuIndex]) pickProduct(list[ui.menuIndex]);
    else {
      // Free text: it becomes the description.
      if (!ui.f.desc.value.trim()) ui.f.desc.value = text;
      ui.f.search.value = '';
      closeMenu();
      goOn(ui.f.search);
    }
  } else if (e.key === 'Escape') {
    closeMenu();
  }
}

// A chosen item joins the basket (or counts one more when it is in it
// already); the total fills the amount and the focus stays in the search,
// ready for the next scan. A counted item that has run out asks first.
function pickProduct(p) {
  ui.f.search.value = '';
  closeMenu();
  let line = ui.basket.find((l) => String(l.p.id) === String(p.id));
  if (!line && soldOut(p) && !window.confirm(`${p.name} is sold out: its counted stock is 0. Sell it anyway?`)) {
    ui.f.search.focus();
    return;
  }
  if (line) {
    line.p = p;
    line.qty += 1;
  } else {
    line = { p, qty: 1 };
    ui.basket.push(line);
  }
  ui.current = line;
  ui.product = p;
  ui.f.qty.value = String(line.qty);
  checkQty(false);
  ui.f.tax.value = String(Number(p.taxRate) === 0 ? 0 : 16);
  ui.f.tax.disabled = true;
  ui.f.desc.placeholder = 'Filled in by the engine from the items, or type your own';
  ui.amountTouched = false;
  renderBasket();
  autoAmount();
  ui.f.search.focus();
}

function removeLine(line) {
  ui.basket = ui.basket.filter((l) => l !== line);
  ui.current = ui.basket[ui.basket.length - 1] || null;
  ui.product = ui.current ? ui.current.p : null;
  ui.f.qty.value = String(ui.current ? ui.current.qty : 1);
  checkQty(false);
  if (!ui.basket.length) {
    ui.f.tax.disabled = false;
    ui.f.desc.placeholder = 'What is being sold';
  }
  ui.amountTouched = false;
  renderBasket();
  autoAmount();
  ui.f.search.focus();
}

function unpickProduct() {
  if (ui.current) removeLine(ui.current);
}

// One chip a line: the item, its price and stock, the quantity and the
// line's amount.
function renderBasket() {
  clear(ui.chip);
  for (const line of ui.basket) {
    const p = line.p;
    ui.chip.append(
      h(
        'span',
        { class: `chip${line === ui.current ? ' is-current' : ''}`, dataset: { product: p.id } },
        icon('tag'),
        h('strong', { text: p.name }),
        h('span', { class: 'chip-meta', text: `${p.code} · KES ${money(p.unitPrice)} each · ${stockText(p)}` }),
        h('span', { class: 'chip-qty', dataset: { qty: line.qty }, text: `× ${line.qty} = ${money(line.qty * Number(p.unitPrice || 0))}` }),
        h('button', { type: 'button', class: 'chip-x', 'aria-label': `Remove ${p.name}`, title: 'Remove the item', onclick: () => removeLine(line) }, icon('times')),
      ),
    );
  }
  ui.chip.hidden = !ui.basket.length;
  ui.chip.classList.toggle('basket', ui.basket.length > 1);
}

function basketTotal() {
  return ui.basket.reduce((sum, l) => sum + l.qty * Number(l.p.unitPrice || 0), 0);
}

// The typed quantity, or null when it is not a whole number of 1 or more.
function quantity() {
  const text = ui.f.qty.value.trim();
  if (!/^\d+$/.test(text)) return null;
  const q = Number(text);
  return q >= 1 && Number.isSafeInteger(q) ? q : null;
}

// Marks a wrong quantity where the cashier typed it; `loud` also moves the
// focus there. Returns whether the quantity is good.
function checkQty(loud) {
  const ok = quantity() !== null;
  ui.f.qty.setAttribute('aria-invalid', String(!ok));
  ui.qtyError.textContent = ok ? '' : QTY_RULE;
  ui.qtyError.hidden = ok;
  if (!ok && loud) {
    ui.f.qty.focus();
    ui.f.qty.select();
  }
  return ok;
}

function autoAmount() {
  const q = quantity();
  if (ui.current && q !== null && q !== ui.current.qty) {
    ui.current.qty = q;
    renderBasket();
  }
  // A basket of several items is paid in full: its amount is its total.
  const several = ui.basket.length > 1;
  ui.f.amount.readOnly = several;
  if (ui.basket.length && (several || !ui.amountTouched) && q !== null) {
    ui.f.amount.value = money(basketTotal()).replace(/,/g, '');
  }
  splitParts();
  staleVerdict();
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
  if (mode === REQUEST) ui.payment.refresh();
  placeVerdict();
  splitParts();
  staleVerdict();
  showChange();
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

// ---- verdict -----------------------------------------------------------

// The idle M-Pesa check says nothing to a sale paid by request.
function placeVerdict() {
  ui.verdict.hidden = ui.mode === REQUEST && ui.verdict.classList.contains('verdict--idle');
}

function setVerdict(v) {
  const el = ui.verdict;
  clear(el);
  delete el.dataset.overpaid;
  if (!v) {
    el.className = 'verdict verdict--idle';
    el.dataset.status = '';
    el.append(
      h('div', { class: 'verdict-icon' }, icon('shield')),
      h(
        'div',
        { class: 'verdict-body' },
        h('div', { class: 'verdict-label', text: 'M-Pesa check' }),
        h('h2', { class: 'verdict-title', text: 'Ready for the next customer' }),
        h('p', { class: 'verdict-detail', text: 'Type or scan the customer\u2019s M-Pesa code and press Enter. Release goods only on a green VERIFIED.' }),
      ),
    );
    placeVerdict();
    return;
  }
  const look = VERDICTS[v.status] || (v.tone ? { tone: v.tone, glyph: v.glyph || 'info-circle', label: v.label || '' } : VERDICTS.EMPTY);
  el.className = `verdict verdict--${look.tone}${v.stale ? ' is-stale' : ''}`;
  el.dataset.status = v.status || '';
  if (v.overpaidKES > 0) el.dataset.overpaid = money(v.overpaidKES);
  el.append(
    h('div', { class: 'verdict-icon' }, icon(look.glyph)),
    h(
      'div',
      { class: 'verdict-body' },
      h('div', { class: 'verdict-label', text: v.label || look.label }),
      h('h2', { class: 'verdict-title', text: v.title || '' }),
      v.detail ? h('p', { class: 'verdict-detail', text: v.detail }) : null,
      v.actualKES > 0 ? h('div', { class: 'verdict-amount' }, 'On record: ', h('strong', { text: kes(v.actualKES) })) : null,
      v.overpaidKES > 0 ? overpaidNote(v) : null,
      v.stale ? h('div', { class: 'verdict-stale', text: 'The code or amount changed since this check: verify again.' }) : null,
    ),
  );
  placeVerdict();
}

// More money arrived than the price: say how much, so the cashier gives
// change or records the whole payment.
function overpaidNote(v) {
  const record = button(`Record ${kes(v.actualKES)}`, { class: 'btn btn--small btn--light', name: 'record-overpaid', title: 'Make the sale amount what the customer sent' }, 'plus');
  record.addEventListener('click', () => {
    const total = parseAmount(ui.f.amount.value) + v.overpaidKES;
    ui.f.amount.value = money(total).replace(/,/g, '');
    ui.amountTouched = true;
    splitParts();
    verify();
  });
  return h(
    'div',
    { class: 'verdict-overpaid' },
    h('strong', { text: `OVERPAID by ${kes(v.overpaidKES)}` }),
    h('span', { text: ` The customer sent ${kes(v.actualKES)} for a price of ${kes(v.claimedKES)}: give ${kes(v.overpaidKES)} change, or record the full amount.` }),
    record,
  );
}

// On a narrow screen the verdict may sit below the fold: bring it up.
function revealVerdict() {
  if (ui.verdict.closest('.sale-form')) ui.verdict.scrollIntoView({ block: 'nearest' });
}

// After a change of code or amount the shown verdict no longer applies.
function staleVerdict() {
  if (!ui.lastVerdict || ui.lastVerdict.stale) return;
  const key = verdictKey();
  if (key !== ui.verdictFor) {
    ui.lastVerdict = { ...ui.lastVerdict, stale: true };
    setVerdict(ui.lastVerdict);
  }
}

function verdictKey() {
  return `${ui.f.code.value.trim().toUpperCase()}|${parts().mpesaKES}`;
}

// One check at a time: a double click or a held Enter asks once (every
// blocked check is a row in the fraud log).
function verify() {
  return busy(ui.verifyBtn, async () => {
    const code = ui.f.code.value.trim();
    const claimed = parts().mpesaKES;
    ui.alert.hide();
    const reply = await call('/api/verify-code', { mpesaCode: code, claimedKES: claimed });
    if (reply.status === undefined) {
      ui.alert.show('error', reply.error || 'The code could not be checked.');
      return;
    }
    const actual = Number(reply.actualKES) || 0;
    const overpaid = reply.status === 'VERIFIED' && claimed > 0.009 && actual > claimed + 0.009 ? Math.round((actual - claimed) * 100) / 100 : 0;
    ui.lastVerdict = { status: reply.status, title: reply.title, detail: reply.detail, actualKES: actual, claimedKES: claimed, overpaidKES: overpaid };
    if (overpaid) ui.lastVerdict.label = 'Verified · overpaid';
    ui.verdictFor = verdictKey();
    setVerdict(ui.lastVerdict);
    revealVerdict();
    // A genuine payment fills an empty amount with what was received.
    if (reply.status === 'VERIFIED' && !parseAmount(ui.f.amount.value) && ui.mode === 'M-Pesa' && actual > 0) {
      ui.f.amount.value = money(actual).replace(/,/g, '');
      ui.amountTouched = true;
      ui.verdictFor = verdictKey();
    }
    if (reply.status === 'EMPTY') ui.f.code.focus();
    ui.ctx.refresh();
  });
}

// ---- sale --------------------------------------------------------------

// A refusal of the M-Pesa gate reads "TITLE \u2014 detail": show it as a verdict.
function gateVerdict(error) {
  const sep = ' \u2014 ';
  const at = error.indexOf(sep);
  if (at <= 0) return null;
  const title = error.slice(0, at);
  if (title !== title.toUpperCase()) return null;
  const detail = error.slice(at + sep.length);
  let status = 'MISSING';
  if (/SHORT|LESS MONEY/.test(title)) status = 'SHORT';
  else if (/REUSE|LINKED|DUPLICATE/.test(title)) status = 'REUSED';
  return { status, title, detail, actualKES: 0 };
}

// The verdict after a sale: green when its M-Pesa part is confirmed (or
// there is none), amber when it was recorded ahead of its confirmation.
function recordedVerdict(reply, body, verified) {
  const receipt = `Receipt ${reply.saleNo} · ${reply.totalFormatted}`;
  const code = body.mpesaCode.toUpperCase();
  if (!verified) {
    return {
      status: 'PENDING',
      label: `${receipt} \u2014 recorded`,
      title: 'Recorded \u2014 PENDING STATEMENT CHECK',
      detail: `No confirmation of code ${code} has reached the till yet. The code is locked to this receipt; check it against the M-Pesa statement before trusting the payment.`,
    };
  }
  return {
    status: '',
    tone: 'ok',
    glyph: 'check',
    label: 'Sale recorded',
    title: receipt,
    detail: code ? `Code ${code} is now locked to this receipt.` : 'Hand over the receipt.',
  };
}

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
  if (!checkQty(true)) {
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
  const desc = f.desc.value.trim() || (ui.product ? '' : f.search.value.trim());
  const body = {
    productID: ui.product ? Number(ui.product.id) : 0,
    qty: quantity(),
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
  const reply = await busy(btn, () => call('/api/sale', body));
  if (!reply) return { ok: false, error: 'A sale is being recorded already.' };
  if (!reply.ok) {
    const error = reply.error || 'The sale was not recorded.';
    const gate = gateVerdict(error);
    if (gate) {
      ui.lastVerdict = gate;
      ui.verdictFor = verdictKey();
      setVerdict(gate);
      revealVerdict();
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
  let verified = !body.mpesaCode || body.requireVerified || checkedGreen;
  ui.ctx.toast(`Sale ${reply.saleNo} recorded · ${reply.totalFormatted}`);
  resetForm(false);
  ui.lastVerdict = null;
  setVerdict(recordedVerdict(reply, body, verified));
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
    setVerdict(recordedVerdict(reply, body, verified));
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
  checkQty(false);
  f.pending.checked = false;
  f.tax.value = '16';
  ui.product = null;
  ui.basket = [];
  ui.current = null;
  renderBasket();
  f.amount.readOnly = false;
  f.tax.disabled = false;
  ui.amountTouched = false;
  ui.alert.hide();
  showChange();
  closeMenu();
  if (clearVerdict) {
    ui.lastVerdict = null;
    setVerdict(null);
    ui.payment.reset();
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
  verify();
}

// ---- side panels -------------------------------------------------------

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

function update(state) {
  ui.guide.update(state);
  const unclaimed = state.inbox.filter((r) => r.status === 'UNCLAIMED').slice(0, 5);
  if (changed(ui, 'waitingKey', unclaimed)) keepFocus(ui.waiting, () => {
    clear(ui.waiting);
    if (!unclaimed.length) ui.waiting.append(h('p', { class: 'muted', text: 'No unclaimed payments right now.' }));
    for (const row of unclaimed) {
      ui.waiting.append(
        h(
          'div',
          { class: 'waiting-row', dataset: { code: row.txCode } },
          h('div', { class: 'waiting-main' }, h('span', { class: 'mono strong', text: row.txCode }), h('span', { class: 'muted', text: `${row.senderName} · ${row.txTime}` })),
          h('span', { class: 'amount', text: money(row.amountKES) }),
          button('Use', { class: 'btn btn--small', title: `Sell against ${row.txCode}`, onclick: () => useInbox(row) }, 'arrow-left'),
        ),
      );
    }
  });
  const k = state.kpis;
  if (changed(ui, 'kpiKey', k)) {
    clear(ui.kpis);
    const cells = [
      ['Sales', kes(k.totalSalesKES), plural(Number(k.saleCount) || 0, 'receipt', 'receipts')],
      ['Verified M-Pesa', kes(k.verifiedMpesaKES), `${Number(k.unverifiedSaleCount) || 0} unverified`],
      ['Cash in drawer', kes(k.cashSalesKES), Number(k.providerSalesKES) > 0 ? `${kes(k.providerSalesKES)} by Paystack / PayPal` : ''],
      ['Blocked attempts', String(Number(k.fraudBlockedCount) || 0), 'fake, reused or short'],
    ];
    for (const [label, value, sub] of cells) {
      ui.kpis.append(h('div', { class: 'mini-kpi' }, h('div', { class: 'mini-label', text: label }), h('div', { class: 'mini-value', text: value }), sub ? h('div', { class: 'mini-sub', text: sub }) : null));
    }
  }
  const latest = state.sales[0];
  if (changed(ui, 'latestKey', latest ? [latest.saleNo, state.latestReceiptHTML.length] : null)) {
    clear(ui.latest);
    if (latest && state.latestReceiptHTML) {
      ui.latest.append(
        h('div', { class: 'latest-line' }, h('span', { class: 'muted', text: 'Last receipt ' }), h('strong', { text: latest.saleNo }), h('span', { class: 'muted', text: ` · ${kes(latest.totalKES)}` })),
        button('Reprint last receipt', {
          class: 'btn btn--small',
          onclick: () => {
            const s = ui.ctx.state;
            ui.ctx.showReceipt({ saleNo: s.sales[0] && s.sales[0].saleNo, officialHTML: s.latestReceiptHTML, thermal80mm: s.latestThermal });
          },
        }, 'print'),
      );
    }
  }
  // Labels that follow the kind of shop.
  const singular = state.settings.itemSingular;
  if (singular) ui.f.search.placeholder = `Search ${singular.toLowerCase()} by name or code, or type a description`;
}
