// The catalogue: products with their prices and stock, and a form to add one.
import { call } from '../api.js';
import { busy, card, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, input, money, parseAmount, parseCount, select, table } from '../dom.js';

const view = { id: 'catalogue', label: 'Catalogue', icon: 'cubes', mount, update };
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
  };
  const alert = alertBox();
  const addBtn = button('Add to catalogue', { class: 'btn btn--primary', name: 'add-product' }, 'plus');
  const form = h(
    'form',
    { class: 'form', onsubmit: (e) => e.preventDefault() },
    field('Name', f.name),
    h('div', { class: 'row' }, field('Category', f.category, null, 'grow'), field('Price incl. VAT (KES)', f.price)),
    h('div', { class: 'row' }, field('VAT', f.tax), field('Opening stock', f.stock, '0 leaves stock uncounted: it never blocks a sale.')),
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
      });
      if (!reply.ok) alert.show('error', reply.error || 'The product was not added.');
      else {
        ctx.toast(`${f.name.value.trim()} added as ${reply.code}`);
        for (const k of ['name', 'price', 'stock']) f[k].value = '';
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
  root.append(
    h('div', { class: 'view-head' }, h('div', null, ui.title, h('p', { class: 'view-sub', text: 'Prices include VAT. Sell an item straight from its row.' }))),
    h('div', { class: 'two-col two-col--wide-right' }, ui.addCard, card(null, null, h('div', { class: 'toolbar' }, ui.filter), ui.list)),
  );
}

function update(state) {
  if (!state) return;
  const plural = state.settings.itemPlural;
  ui.title.textContent = plural ? `Catalogue · ${plural}` : 'Catalogue';
  const q = ui.filter.value.trim().toLowerCase();
  const rows = state.products.filter((p) => !q || [p.name, p.code, p.category].some((v) => String(v || '').toLowerCase().includes(q)));
  if (!changed(ui, 'key', [q, rows])) return;
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Code', cell: (p) => h('span', { class: 'mono', text: p.code }) },
        { label: 'Name', cell: (p) => h('strong', { text: p.name }) },
        { label: 'Category', cell: (p) => p.category },
        { label: 'Price', cell: (p) => money(p.unitPrice), class: 'amount' },
        { label: 'VAT', cell: (p) => (Number(p.taxRate) === 16 ? '16%' : '0%') },
        { label: 'Stock', cell: (p) => (Number(p.stockQty) > 0 ? String(p.stockQty) : h('span', { class: 'muted', text: 'not counted' })), class: 'amount' },
        { label: '', cell: (p) => button('Sell', { class: 'btn btn--small', onclick: () => ui.ctx.go('counter', { product: p }) }, 'shopping-cart') },
      ],
      rows,
      q ? 'No item matches the filter.' : 'The catalogue is empty. Add the items you sell most.',
      (p) => ({ dataset: { code: p.code } }),
    ),
  );
}
