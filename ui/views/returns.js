// Stock returns: goods coming back from customers (back into stock) and
// write-offs (out of stock), each with who authorised it.
import { call } from '../api.js';
import { busy, card, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, input, money, parseAmount, parseCount, pill, select, table, today } from '../dom.js';

const view = { id: 'returns', label: 'Returns', icon: 'undo', mount, update };
export default view;

const TYPES = [
  ['Customer Return', 'Customer return (back into stock)'],
  ['Damaged Write-Off', 'Write-off: damaged (out of stock)'],
  ['Expired Write-Off', 'Write-off: expired (out of stock)'],
  ['Supplier Return', 'Return to supplier (out of stock)'],
];

let ui = null;

function mount(root, ctx) {
  ui = { ctx };
  const f = {
    date: h('input', { type: 'date', name: 'return-date', value: today() }),
    type: select(TYPES, { name: 'return-type' }),
    product: select([['0', 'Not in the catalogue: type the name']], { name: 'return-product' }),
    name: input({ name: 'return-name', placeholder: 'Item name' }),
    qty: input({ name: 'return-qty', inputmode: 'numeric', value: '1', class: 'num' }),
    amount: input({ name: 'return-amount', inputmode: 'decimal', class: 'num', placeholder: 'empty = qty × price' }),
    reason: input({ name: 'return-reason', placeholder: 'Why it came back or was written off' }),
    by: input({ name: 'return-by', placeholder: 'Name of who approved it' }),
  };
  ui.f = f;
  const alert = alertBox();
  const btn = button('Record return', { class: 'btn btn--primary', name: 'stock-return' }, 'undo');
  f.product.addEventListener('change', () => {
    f.name.disabled = f.product.value !== '0';
    if (f.name.disabled) f.name.value = '';
  });
  btn.addEventListener('click', () =>
    busy(btn, async () => {
      alert.hide();
      const reply = await call('/api/stock-return', {
        returnDate: f.date.value,
        returnType: f.type.value,
        productID: Number(f.product.value) || 0,
        productName: f.name.value.trim(),
        qty: parseCount(f.qty.value, 0),
        amountKES: parseAmount(f.amount.value),
        reason: f.reason.value.trim(),
        authorizedBy: f.by.value.trim(),
      });
      if (!reply.ok) alert.show('error', reply.error || 'The return was not recorded.');
      else {
        ctx.toast(`Return #${reply.id} recorded`);
        for (const k of ['name', 'amount', 'reason']) f[k].value = '';
        f.qty.value = '1';
      }
      await ctx.refresh();
    }),
  );
  const form = h(
    'form',
    { class: 'form', onsubmit: (e) => e.preventDefault() },
    h('div', { class: 'row' }, field('Date', f.date), field('Type', f.type, null, 'grow')),
    field('Catalogue item', f.product),
    field('Item name', f.name),
    h('div', { class: 'row' }, field('Quantity', f.qty), field('Value (KES)', f.amount, null, 'grow')),
    field('Reason', f.reason),
    field('Authorised by', f.by),
    alert,
    h('div', { class: 'form-actions' }, btn),
  );
  ui.list = h('div', { class: 'list-host' });
  root.append(
    sectionHead('Stock returns & write-offs', 'Customer returns go back into stock; every other kind takes the goods out.'),
    h('div', { class: 'two-col two-col--wide-right' }, card('Record a return', 'undo', form), card('Returns register', 'list', ui.list)),
  );
}

function update(state) {
  if (changed(ui, 'productsKey', state.products.map((p) => [p.id, p.name, p.stockQty]))) {
    const keep = ui.f.product.value;
    clear(ui.f.product);
    ui.f.product.append(h('option', { value: '0', text: 'Not in the catalogue: type the name' }));
    for (const p of state.products) {
      ui.f.product.append(h('option', { value: String(p.id), text: `${p.name} (${p.code}${Number(p.stockQty) > 0 ? `, ${p.stockQty} in stock` : ''})` }));
    }
    ui.f.product.value = [...ui.f.product.options].some((o) => o.value === keep) ? keep : '0';
    ui.f.name.disabled = ui.f.product.value !== '0';
  }
  if (!changed(ui, 'key', state.stockReturns)) return;
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Date', cell: (r) => r.returnDate, class: 'nowrap' },
        { label: 'Type', cell: (r) => pill(r.returnType, /^customer return$/i.test(r.returnType) ? 'ok' : 'warn') },
        { label: 'Item', cell: (r) => r.productName },
        { label: 'Qty', cell: (r) => String(r.qty), class: 'amount' },
        { label: 'Value', cell: (r) => money(r.amountKES), class: 'amount' },
        { label: 'Reason', cell: (r) => h('span', null, r.reason, r.authorizedBy ? h('span', { class: 'muted block', text: `Authorised by ${r.authorizedBy}` }) : null) },
      ],
      state.stockReturns,
      'No returns or write-offs recorded yet.',
      (r) => ({ dataset: { ret: r.id } }),
    ),
  );
}
