// The fraud log: every blocked fake SMS, reused code and short payment.
import { card, sectionHead } from '../components.js';
import { changed, clear, h, money, pill, table } from '../dom.js';

const view = { id: 'fraud', label: 'Fraud log', icon: 'exclamation-triangle', mount, update };
export default view;

const KINDS = {
  FAKE_OR_MISSING: ['Fake / not received', 'stop'],
  DUPLICATE_REUSE: ['Code reuse', 'stop'],
  SHORT_PAYMENT: ['Short payment', 'warn'],
};

let ui = null;

function mount(root) {
  ui = {};
  ui.list = h('div', { class: 'list-host' });
  ui.summary = h('div', { class: 'summary-line' });
  root.append(sectionHead('Fraud log', 'Every attempt the counter blocked: fake M-Pesa messages, codes shown a second time and short payments.'), card(null, null, ui.summary, ui.list));
}

function update(state) {
  if (!changed(ui, 'key', state.fraud)) return;
  clear(ui.summary);
  ui.summary.append(h('span', null, 'Blocked attempts ', h('strong', { text: String(Number(state.kpis.fraudBlockedCount) || 0) })), h('span', { class: 'muted', text: 'Latest 40 shown' }));
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'Time', cell: (r) => r.recordedAt, class: 'nowrap' },
        { label: 'Code', cell: (r) => h('span', { class: 'mono strong danger', text: r.code }) },
        { label: 'Alert', cell: (r) => pill(...(KINDS[r.kind] || [r.kind, 'muted'])) },
        { label: 'Claimed', cell: (r) => money(r.claimedKES), class: 'amount' },
        { label: 'Details', cell: (r) => r.details },
      ],
      state.fraud,
      'No blocked attempts. The shield is watching every M-Pesa code.',
      (r) => ({ dataset: { kind: r.kind } }),
    ),
  );
}
