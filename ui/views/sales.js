// The latest sales with the state of their M-Pesa part; opening one shows
// its receipt again.
import { call } from '../api.js';
import { card, sectionHead } from '../components.js';
import { alertBox, changed, clear, h, input, money, pill, table } from '../dom.js';

const view = { id: 'sales', label: 'Sales', icon: 'list', mount, update };
export default view;

let ui = null;

function mount(root, ctx) {
  ui = { ctx };
  ui.filter = input({ type: 'search', name: 'sales-filter', placeholder: 'Filter by receipt, customer, item or code' });
  ui.filter.addEventListener('input', () => {
    ui.key = '';
    update(ctx.state);
  });
  ui.alert = alertBox();
  ui.list = h('div', { class: 'list-host' });
  ui.summary = h('div', { class: 'summary-line' });
  root.append(
    sectionHead('Sales', 'The latest 50 counter sales. Open one to reprint its receipt.'),
    card(null, null, h('div', { class: 'toolbar' }, ui.filter), ui.alert, ui.summary, ui.list),
  );
}

export function salePill(s) {
  if (!s.mpesaCode) return pill('Cash sale', 'muted');
  return s.verifiedMpesa ? pill('Verified & locked', 'ok') : pill('Pending check', 'warn');
}

async function open(s) {
  ui.alert.hide();
  const reply = await call('/api/sale-view', { saleNo: s.saleNo });
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'Receipt not found.');
    return;
  }
  ui.ctx.showReceipt({ saleNo: s.saleNo, totalFormatted: `KES ${money(s.totalKES)}`, officialHTML: reply.officialHTML, thermal80mm: reply.thermal80mm });
}

function update(state) {
  if (!state) return;
  const q = ui.filter.value.trim().toLowerCase();
  const rows = state.sales.filter(
    (s) => !q || [s.saleNo, s.customerName, s.itemsSummary, s.mpesaCode, s.paymentMode, s.etimsCuNo].some((v) => String(v || '').toLowerCase().includes(q)),
  );
  if (!changed(ui, 'key', [q, rows])) return;
  const k = state.kpis;
  clear(ui.summary);
  ui.summary.append(
    h('span', null, 'All sales ', h('strong', { text: `${Number(k.saleCount) || 0} · KES ${money(k.totalSalesKES)}` })),
    h('span', null, 'VAT ', h('strong', { text: `KES ${money(k.totalVatKES)}` })),
    h('span', null, 'Unverified M-Pesa ', h('strong', { text: `${Number(k.unverifiedSaleCount) || 0} · KES ${money(k.unverifiedMpesaKES)}` })),
  );
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Receipt', cell: (s) => h('button', { type: 'button', class: 'link mono strong', text: s.saleNo, onclick: () => open(s) }) },
        { label: 'Time', cell: (s) => s.createdAt, class: 'nowrap' },
        { label: 'Customer', cell: (s) => s.customerName },
        { label: 'Items', cell: (s) => h('span', { class: 'clamp', text: s.itemsSummary }) },
        { label: 'Payment', cell: (s) => h('span', null, h('span', { text: s.paymentMode }), s.mpesaCode ? h('span', { class: 'mono muted block', text: s.mpesaCode }) : null) },
        { label: 'Total', cell: (s) => money(s.totalKES), class: 'amount' },
        { label: 'M-Pesa', cell: (s) => salePill(s) },
      ],
      rows,
      q ? 'No sale matches the filter.' : 'No sales yet. Record the first one at the counter.',
      (s) => ({ dataset: { sale: s.saleNo }, class: 'clickable', ondblclick: () => open(s) }),
    ),
  );
}
