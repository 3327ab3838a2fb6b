// The latest sales with the state of their M-Pesa part; opening one shows
// its receipt again. A receipt number typed in the filter finds any sale,
// also one older than the latest 50, by asking the engine for it. A sale
// keyed wrongly is voided here, with a reason and a confirmation: it stays
// listed, marked void, and its payment can pay the corrected sale.
import { call } from '../api.js';
import { card, openDialog, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, input, keepFocus, money, pill, table } from '../dom.js';

const view = { id: 'sales', label: 'Sales', icon: 'list', mount, update };
export default view;

// Typing pauses this long before an older receipt is looked up.
const LOOKUP_DELAY_MS = 250;

let ui = null;

function mount(root, ctx) {
  ui = { ctx, lookupSeq: 0, opening: false };
  ui.filter = input({ type: 'search', name: 'sales-filter', placeholder: 'Filter by receipt, customer, item or code', 'aria-label': 'Filter the sales' });
  ui.filter.addEventListener('input', () => {
    ui.key = '';
    update(ctx.state);
    lookupSoon();
  });
  ui.filter.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    // Enter opens the one receipt the filter names.
    const q = receiptNumber(ui.filter.value);
    const row = q && ctx.state && ctx.state.sales.find((s) => String(s.saleNo).toUpperCase() === q);
    if (row) open(row);
    else if (ui.found && ui.found.saleNo === q) showFound();
  });
  ui.alert = alertBox();
  ui.list = h('div', { class: 'list-host' });
  ui.older = h('div', { class: 'older-hit', 'aria-live': 'polite' });
  ui.summary = h('div', { class: 'summary-line' });
  root.append(
    sectionHead('Sales', 'The latest 50 counter sales. Open one to reprint its receipt; type a receipt number to find an older one.'),
    card(null, null, h('div', { class: 'toolbar' }, ui.filter), ui.alert, ui.summary, ui.older, ui.list),
  );
}

export function salePill(s) {
  if (s.voided) return pill('Void', 'stop');
  if (s.mpesaShortKES > 0.009) return pill(`Short by KES ${money(s.mpesaShortKES)}`, 'stop');
  if (!s.mpesaCode && Number(s.providerKES) > 0) return pill(`Paid by ${s.provider || 'provider'}`, 'info');
  if (!s.mpesaCode) return pill('Cash sale', 'muted');
  return s.verifiedMpesa ? pill('Verified & locked', 'ok') : pill('Pending check', 'warn');
}

// The filter text as a receipt number ("inv-2025-0001" -> "INV-2025-0001"),
// or '' when it cannot be one.
function receiptNumber(text) {
  const q = String(text || '').trim().toUpperCase();
  return /^[A-Z0-9][A-Z0-9/_-]*\d[A-Z0-9/_-]*$/.test(q) && q.length <= 40 ? q : '';
}

// Opening a receipt: repeat clicks while one is being fetched are ignored.
async function open(s) {
  if (ui.opening) return;
  ui.opening = true;
  ui.alert.hide();
  try {
    const reply = await call('/api/sale-view', { saleNo: s.saleNo });
    if (!reply.ok) {
      ui.alert.show('error', reply.error || 'Receipt not found.');
      return;
    }
    ui.ctx.showReceipt({ saleNo: s.saleNo, totalFormatted: `KES ${money(s.totalKES)}`, officialHTML: reply.officialHTML, thermal80mm: reply.thermal80mm });
  } finally {
    ui.opening = false;
  }
}

// A receipt number that is not among the latest sales is asked for; a reply
// to an earlier text never replaces the answer to the current one.
function lookupSoon() {
  clearTimeout(ui.lookupTimer);
  const seq = ++ui.lookupSeq;
  ui.found = null;
  clear(ui.older);
  const q = receiptNumber(ui.filter.value);
  const state = ui.ctx.state;
  if (!q || (state && state.sales.some((s) => String(s.saleNo).toUpperCase() === q))) return;
  ui.lookupTimer = setTimeout(async () => {
    const reply = await call('/api/sale-view', { saleNo: q });
    if (seq !== ui.lookupSeq) return;
    clear(ui.older);
    if (!reply.ok) {
      if (reply.offline) ui.older.append(h('p', { class: 'muted', text: reply.error }));
      return;
    }
    ui.found = { saleNo: q, officialHTML: reply.officialHTML, thermal80mm: reply.thermal80mm };
    ui.older.append(
      h(
        'div',
        { class: 'alert alert--info older-row', dataset: { sale: q } },
        h('span', null, 'Receipt ', h('strong', { class: 'mono', text: q }), ' is older than the latest 50 sales.'),
        button('Open receipt', { class: 'btn btn--small', name: 'open-older', onclick: () => showFound() }, 'file-text-o'),
      ),
    );
  }, LOOKUP_DELAY_MS);
}

// The void dialog: the reason, and the owner's PIN when the signed-in
// account may not void on its own; then one confirmation.
function askVoid(s) {
  const needsPin = !ui.ctx.can('canDelete');
  const reason = input({ name: 'void-reason', maxlength: 200, required: true, placeholder: 'e.g. Wrong item keyed' });
  const pin = needsPin ? input({ type: 'password', name: 'owner-pin', inputmode: 'numeric', autocomplete: 'off' }) : null;
  const note = alertBox();
  const d = openDialog({ title: `Void ${s.saleNo}`, subtitle: `${s.customerName} · KES ${money(s.totalKES)}` });
  const armed = { on: false };
  const confirmBtn = button('Void sale', { class: 'btn btn--danger', name: 'confirm-void' }, 'ban');
  const cancelBtn = button('Keep the sale', { class: 'btn', name: 'cancel-void', onclick: () => d.close() });
  d.body.append(
    h('p', {
      text: 'The sale stays in the register marked VOID and leaves every total. Its stock goes back on the shelf and its M-Pesa payment becomes unclaimed, ready to pay the corrected sale.',
    }),
    field('Reason for the void', reason),
    pin ? field("Owner's PIN", pin, 'Your account cannot void sales: the owner types the PIN here.') : null,
    note,
  );
  d.footer.append(cancelBtn, confirmBtn);
  confirmBtn.addEventListener('click', async () => {
    if (!reason.value.trim()) {
      note.show('error', 'Please give the reason for voiding this sale.');
      reason.focus();
      return;
    }
    if (!armed.on) {
      // A second press confirms: nothing is voided by a slip of the finger.
      armed.on = true;
      confirmBtn.querySelector('span').textContent = `Yes, void ${s.saleNo}`;
      note.show('warn', `Press again to void ${s.saleNo}. This cannot be undone.`, 'Confirm the void');
      return;
    }
    confirmBtn.disabled = true;
    const body = { saleNo: s.saleNo, reason: reason.value.trim() };
    if (pin && pin.value.trim()) body.ownerPin = pin.value.trim();
    const reply = await call('/api/sale-void', body);
    confirmBtn.disabled = false;
    if (!reply.ok) {
      armed.on = false;
      confirmBtn.querySelector('span').textContent = 'Void sale';
      note.show('error', reply.error || 'The sale was not voided.', 'Not voided');
      return;
    }
    d.close();
    ui.ctx.toast(`Sale ${s.saleNo} voided`);
    ui.key = '';
    await ui.ctx.refresh();
  });
  reason.focus();
}

function showFound() {
  const f = ui.found;
  if (f) ui.ctx.showReceipt({ saleNo: f.saleNo, officialHTML: f.officialHTML, thermal80mm: f.thermal80mm });
}

// How a sale was paid: its mode, then its M-Pesa code or the part paid into
// a merchant account.
function paymentCell(s) {
  const detail = s.mpesaCode || (Number(s.providerKES) > 0 ? `${s.provider} ${money(s.providerKES)}` : '');
  return h('span', null, h('span', { text: s.paymentMode }), detail ? h('span', { class: 'mono muted block', text: detail }) : null);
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
    h('span', null, 'Cash ', h('strong', { text: `KES ${money(k.cashSalesKES)}` })),
    h('span', null, 'M-Pesa ', h('strong', { text: `KES ${money(k.mpesaSalesKES)}` })),
    h('span', null, 'Paystack / PayPal ', h('strong', { text: `KES ${money(k.providerSalesKES)}` })),
    h('span', null, 'VAT ', h('strong', { text: `KES ${money(k.totalVatKES)}` })),
    h('span', null, 'Unverified M-Pesa ', h('strong', { text: `${Number(k.unverifiedSaleCount) || 0} · KES ${money(k.unverifiedMpesaKES)}` })),
  );
  keepFocus(ui.list, () => {
    clear(ui.list);
    ui.list.append(
      table(
        [
          { label: 'Receipt', cell: (s) => h('button', { type: 'button', class: 'link mono strong', text: s.saleNo, onclick: () => open(s) }) },
          { label: 'Time', cell: (s) => s.createdAt, class: 'nowrap' },
          { label: 'Customer', cell: (s) => s.customerName },
          { label: 'Items', cell: (s) => h('span', { class: 'clamp', text: s.itemsSummary }) },
          { label: 'Payment', cell: paymentCell },
          { label: 'Total', cell: (s) => money(s.totalKES), class: 'amount' },
          { label: 'M-Pesa', cell: (s) => salePill(s) },
          {
            label: 'Void',
            cell: (s) =>
              s.voided
                ? h('span', { class: 'muted', text: `${s.voidedBy || ''}: ${s.voidReason || ''}` })
                : button('Void', { class: 'btn btn--small', name: 'void-sale', title: `Void ${s.saleNo}`, onclick: () => askVoid(s) }, 'ban'),
          },
        ],
        rows,
        q ? 'No sale among the latest 50 matches the filter.' : 'No sales yet. Record the first one at the counter.',
        (s) => ({ dataset: { sale: s.saleNo }, class: 'clickable', ondblclick: () => open(s) }),
      ),
    );
  });
}
