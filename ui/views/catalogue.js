// The catalogue: products with their prices and stock, a form to add one, and
// the upkeep of each: corrections, barcodes, a low-stock level and deliveries
// received. Items at or below their level are marked; the owner's discount
// limit for the counter is set here too.
import { call } from '../api.js';
import { busy, card, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, input, money, parseAmount, parseCount, select, table } from '../dom.js';

const view = { id: 'catalogue', label: 'Catalogue', icon: 'cubes', mount, update, session: (perms, ctx) => showOwnerTools(ctx) };
export default view;

let ui = null;

function mount(root, ctx) {
  ui = { ctx };
  const f = {
    name: input({ name: 'product-name', placeholder: 'e.g. Cement 50kg' }),
    category: input({ name: 'product-category', placeholder: 'General' }),
    price: input({ name: 'product-price', inputmode: 'decimal', placeholder: '0.00', class: 'num' }),
    tax: select([['16', 'VAT 16%'], ['0', 'No VAT']], { name: 'product-tax' }),
    stock: input({ name: 'product-stock', inputmode: 'numeric', placeholder: '0 = not counted', class: 'num' }),
    barcodes: input({ name: 'product-barcodes', placeholder: 'Scan or type, several with commas' }),
    level: input({ name: 'product-low-level', inputmode: 'numeric', placeholder: '0 = none', class: 'num' }),
  };
  const alert = alertBox();
  const addBtn = button('Add to catalogue', { class: 'btn btn--primary', name: 'add-product' }, 'plus');
  const form = h(
    'form',
    { class: 'form', onsubmit: (e) => e.preventDefault() },
    field('Name', f.name),
    h('div', { class: 'row' }, field('Category', f.category, null, 'grow'), field('Price incl. VAT (KES)', f.price)),
    h('div', { class: 'row' }, field('VAT', f.tax), field('Opening stock', f.stock, '0 leaves stock uncounted: it never blocks a sale.')),
    h('div', { class: 'row' }, field('Barcodes', f.barcodes, null, 'grow'), field('Low-stock level', f.level)),
    alert,
    h('div', { class: 'form-actions' }, addBtn),
  );
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.tagName === 'INPUT') {
      e.preventDefault();
      addBtn.click();
    }
  });
  addBtn.addEventListener('click', () =>
    busy(addBtn, async () => {
      alert.hide();
      const reply = await call('/api/product', {
        name: f.name.value.trim(),
        category: f.category.value.trim() || 'General',
        unitPrice: parseAmount(f.price.value),
        taxRate: Number(f.tax.value),
        stockQty: parseCount(f.stock.value, 0),
        barcodes: splitCodes(f.barcodes.value),
        lowStockLevel: parseCount(f.level.value, 0),
      });
      if (!reply.ok) alert.show('error', reply.error || 'The product was not added.');
      else {
        ctx.toast(`${f.name.value.trim()} added as ${reply.code}`);
        for (const k of ['name', 'price', 'stock', 'barcodes', 'level']) f[k].value = '';
        f.name.focus();
      }
      await ctx.refresh();
    }),
  );
  ui.filter = input({ type: 'search', name: 'catalogue-filter', placeholder: 'Filter by name, code or category' });
  ui.filter.addEventListener('input', () => {
    ui.key = '';
    update(ctx.state);
  });
  ui.title = h('h1', { text: 'Catalogue' });
  ui.addCard = card('Add an item', 'plus', form);
  ui.list = h('div', { class: 'list-host' });
  ui.editor = h('div', { class: 'editor-host' });
  root.append(
    h('div', { class: 'view-head' }, h('div', null, ui.title, h('p', { class: 'view-sub', text: 'Prices include VAT. Sell an item straight from its row.' }))),
    h('div', { class: 'two-col two-col--wide-right' }, h('div', null, ui.editor, ui.addCard, discountCard(ctx)), card(null, null, h('div', { class: 'toolbar' }, ui.filter), ui.list)),
  );
  showOwnerTools(ctx);
}

function splitCodes(text) {
  return text
    .split(/[\s,;]+/)
    .map((c) => c.trim())
    .filter(Boolean);
}

function extraOf(state, p) {
  const list = (state && state.catalogueExtras && state.catalogueExtras.products) || [];
  return list.find((e) => String(e.id) === String(p.id)) || { barcodes: [], lowStockLevel: 0 };
}

// The owner's limits over the cashiers: the discount on a basket line, and
// the largest credit limit given without a manager.
function discountCard(ctx) {
  const pct = input({ name: 'max-discount', inputmode: 'decimal', class: 'num', placeholder: '0 = none' });
  const creditCap = input({ name: 'credit-limit-cap', inputmode: 'decimal', class: 'num', placeholder: '0 = no cap' });
  const alert = alertBox();
  const save = button('Save', { class: 'btn', name: 'save-discount' }, 'check');
  save.addEventListener('click', () =>
    busy(save, async () => {
      alert.hide();
      const reply = await call('/api/counter-settings', {
        maxLineDiscountPct: parseAmount(pct.value),
        creditLimitWithoutManagerKES: parseAmount(creditCap.value),
      });
      if (!reply.ok) alert.show('error', reply.error || 'The counter limits were not saved.');
      else ctx.toast('Counter limits saved');
      await ctx.refresh();
    }),
  );
  ui.discount = pct;
  ui.creditCap = creditCap;
  ui.discountCard = card(
    'Counter limits',
    'percent',
    field('Largest discount a cashier may give on a line (%)', pct),
    field('Largest credit limit without a manager (KES)', creditCap),
    alert,
    h('div', { class: 'form-actions' }, save),
  );
  return ui.discountCard;
}

// Corrects one product and receives its deliveries.
function openEditor(p) {
  const ctx = ui.ctx;
  const extra = extraOf(ctx.state, p);
  const e = {
    name: input({ name: 'edit-name', value: p.name }),
    category: input({ name: 'edit-category', value: p.category }),
    price: input({ name: 'edit-price', inputmode: 'decimal', class: 'num', value: String(p.unitPrice) }),
    tax: select([['16', 'VAT 16%'], ['0', 'No VAT']], { name: 'edit-tax' }),
    barcodes: input({ name: 'edit-barcodes', value: (extra.barcodes || []).join(', ') }),
    level: input({ name: 'edit-low-level', inputmode: 'numeric', class: 'num', value: String(extra.lowStockLevel || 0) }),
    qty: input({ name: 'restock-qty', inputmode: 'numeric', class: 'num', placeholder: 'Units received' }),
    note: input({ name: 'restock-note', placeholder: 'Supplier, delivery note' }),
  };
  e.tax.value = String(Number(p.taxRate) === 0 ? 0 : 16);
  const alert = alertBox();
  const save = button('Save changes', { class: 'btn btn--primary', name: 'save-product' }, 'check');
  const restock = button('Receive stock', { class: 'btn', name: 'restock' }, 'truck');
  const close = button('Close', { class: 'btn btn--ghost', name: 'close-editor' }, 'times');
  const done = async (reply, message) => {
    if (!reply.ok) alert.show('error', reply.error || 'Not saved.');
    else ctx.toast(message(reply));
    await ctx.refresh();
    return reply.ok;
  };
  save.addEventListener('click', () =>
    busy(save, async () => {
      alert.hide();
      const reply = await call('/api/product-update', {
        productID: Number(p.id),
        name: e.name.value.trim(),
        category: e.category.value.trim(),
        unitPrice: parseAmount(e.price.value),
        taxRate: Number(e.tax.value),
        barcodes: splitCodes(e.barcodes.value),
        lowStockLevel: parseCount(e.level.value, 0),
      });
      await done(reply, () => `${e.name.value.trim()} saved`);
    }),
  );
  restock.addEventListener('click', () =>
    busy(restock, async () => {
      alert.hide();
      const reply = await call('/api/product-restock', { productID: Number(p.id), qty: parseCount(e.qty.value, 0), note: e.note.value.trim() });
      if (await done(reply, (r) => `${p.name}: ${r.stockQty} in stock`)) {
        e.qty.value = '';
        e.note.value = '';
      }
    }),
  );
  close.addEventListener('click', () => clear(ui.editor));
  clear(ui.editor);
  ui.editor.append(
    card(
      `Edit ${p.code}`,
      'pencil',
      h(
        'div',
        { class: 'form', dataset: { product: p.id } },
        field('Name', e.name),
        h('div', { class: 'row' }, field('Category', e.category, null, 'grow'), field('Price incl. VAT (KES)', e.price)),
        h('div', { class: 'row' }, field('VAT', e.tax), field('Low-stock level', e.level)),
        field('Barcodes', e.barcodes),
        h('div', { class: 'form-actions' }, save),
        h('div', { class: 'row' }, field('Received (units)', e.qty), field('Note', e.note, null, 'grow')),
        alert,
        h('div', { class: 'form-actions' }, restock, close),
      ),
    ),
  );
  e.name.focus();
}

function stockCell(state, p) {
  const stock = Number(p.stockQty);
  const level = Number(extraOf(state, p).lowStockLevel) || 0;
  if (level > 0 && stock <= 0) return h('span', { class: 'stock-out', text: 'Sold out' });
  if (stock <= 0) return h('span', { class: 'muted', text: 'not counted' });
  if (level > 0 && stock <= level) return h('span', { class: 'stock-low', text: `${stock} · low` });
  return String(stock);
}

// The discount limit is the owner's, set over the cashiers.
function showOwnerTools(ctx) {
  if (ui && ui.discountCard) ui.discountCard.hidden = !ctx.can('canManageSettings');
}

function update(state) {
  if (!state) return;
  const plural = state.settings.itemPlural;
  ui.title.textContent = plural ? `Catalogue · ${plural}` : 'Catalogue';
  const q = ui.filter.value.trim().toLowerCase();
  const rows = state.products.filter((p) => !q || [p.name, p.code, p.category].some((v) => String(v || '').toLowerCase().includes(q)));
  const extras = state.catalogueExtras || {};
  if (ui.discount && document.activeElement !== ui.discount) ui.discount.value = String(extras.maxLineDiscountPct || 0);
  if (ui.creditCap && document.activeElement !== ui.creditCap) ui.creditCap.value = String(extras.creditLimitWithoutManagerKES ?? 5000);
  if (!changed(ui, 'key', [q, rows, extras.products])) return;
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Code', cell: (p) => h('span', { class: 'mono', text: p.code }) },
        { label: 'Name', cell: (p) => h('strong', { text: p.name }) },
        { label: 'Category', cell: (p) => p.category },
        { label: 'Price', cell: (p) => money(p.unitPrice), class: 'amount' },
        { label: 'VAT', cell: (p) => (Number(p.taxRate) === 16 ? '16%' : '0%') },
        { label: 'Stock', cell: (p) => stockCell(state, p), class: 'amount' },
        {
          label: '',
          cell: (p) =>
            h(
              'span',
              { class: 'row-actions' },
              button('Sell', { class: 'btn btn--small', onclick: () => ui.ctx.go('counter', { product: p }) }, 'shopping-cart'),
              button('Edit', { class: 'btn btn--small', name: 'edit-product', 'aria-label': `Edit ${p.name}`, onclick: () => openEditor(p) }, 'pencil'),
            ),
        },
      ],
      rows,
      q ? 'No item matches the filter.' : 'The catalogue is empty. Add the items you sell most.',
      (p) => ({ dataset: { code: p.code } }),
    ),
  );
}
