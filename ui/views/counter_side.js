// The counter's side column: the M-Pesa payments waiting for a sale, the
// day's counter totals and the last receipt, ready to print again.
//
// A helper of the counter screen: only counter.js uses it.
import { button, changed, clear, h, keepFocus, kes, money } from '../dom.js';

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// Redraws the panels of the counter's state `ui` whose content changed;
// `useInbox(row)` sells against a waiting payment.
export function updateSide(ui, state, useInbox) {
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
    // Money totals come only to staff who may see financial figures.
    const money = state.financials !== false;
    const cells = [
      ['Sales', money ? kes(k.totalSalesKES) : String(Number(k.saleCount) || 0), plural(Number(k.saleCount) || 0, 'receipt', 'receipts')],
      ['Verified M-Pesa', money ? kes(k.verifiedMpesaKES) : '—', `${Number(k.unverifiedSaleCount) || 0} unverified`],
      ['Cash in drawer', money ? kes(k.cashSalesKES) : '—', money && Number(k.providerSalesKES) > 0 ? `${kes(k.providerSalesKES)} by Paystack / PayPal` : money ? '' : 'Totals are for the owner and managers'],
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
}
