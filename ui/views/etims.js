// The KRA eTIMS register: invoices declared, with their CSV import.
import { call } from '../api.js';
import { busy, card, sectionHead } from '../components.js';
import { alertBox, button, changed, clear, field, h, kes, money, readFileText, table } from '../dom.js';
import { skippedText, writeTemplates } from './inbox.js';

const view = { id: 'etims', label: 'eTIMS', icon: 'file-text-o', mount, update };
export default view;

let ui = null;

function mount(root, ctx) {
  ui = { ctx };
  const file = h('input', { type: 'file', accept: '.csv,text/csv,text/plain', name: 'etims-csv' });
  const alert = alertBox();
  const importBtn = button('Import invoices', { class: 'btn', name: 'import-etims' }, 'upload');
  const templateBtn = button('Write blank templates', { class: 'btn btn--ghost' }, 'download');
  importBtn.addEventListener('click', () =>
    busy(importBtn, async () => {
      alert.hide();
      const chosen = file.files && file.files[0];
      if (!chosen) {
        alert.show('error', 'Choose the eTIMS invoices CSV file first.');
        return;
      }
      let text;
      try {
        text = await readFileText(chosen);
      } catch (e) {
        alert.show('error', String(e.message || e));
        return;
      }
      const reply = await call('/api/import-etims-csv', { csvText: text });
      const counts = reply.imported === undefined ? '' : `${reply.imported} invoice(s) imported, ${reply.dupes} already recorded.${skippedText(reply)}`;
      if (!reply.ok) alert.show('error', [reply.error || 'The invoices were not imported.', counts].filter(Boolean).join('\n'));
      else {
        alert.show(reply.imported + reply.dupes === 0 && reply.skipped > 0 ? 'warn' : 'ok', counts, 'Invoices imported');
        file.value = '';
      }
      await ctx.refresh();
    }),
  );
  templateBtn.addEventListener('click', () => writeTemplates(templateBtn, alert));
  ui.summary = h('div', { class: 'summary-line' });
  ui.list = h('div', { class: 'list-host' });
  root.append(
    sectionHead('KRA eTIMS register', 'Tax invoices declared on eTIMS, matched against the counter sales.'),
    card(
      'Import eTIMS invoices',
      'upload',
      h('p', { class: 'card-note', text: 'CSV columns: CUInvoiceNo, IssuedTime, ShopSaleNo, GrossAmountKES, VatAmountKES (optional), BuyerKRAPin (optional).' }),
      field('Invoices file (CSV)', file),
      alert,
      h('div', { class: 'form-actions' }, importBtn, templateBtn),
    ),
    card('Invoices', 'list', ui.summary, ui.list),
  );
}

function update(state) {
  if (!changed(ui, 'key', [state.etims, state.kpis.salesVsEtimsVarianceKES])) return;
  const k = state.kpis;
  const gap = Number(k.salesVsEtimsVarianceKES) || 0;
  clear(ui.summary);
  ui.summary.append(
    h('span', null, 'Declared ', h('strong', { text: `${Number(k.etimsInvoiceCount) || 0} · ${kes(k.etimsDeclaredKES)}` })),
    h('span', { class: Math.abs(gap) < 0.01 ? 'good' : 'bad' }, 'Sales minus eTIMS gap ', h('strong', { text: kes(gap) })),
  );
  clear(ui.list);
  ui.list.append(
    table(
      [
        { label: 'CU invoice no.', cell: (r) => h('span', { class: 'mono strong', text: r.cuInvoiceNo }) },
        { label: 'Sale', cell: (r) => h('span', { class: 'mono', text: r.saleNo || '—' }) },
        { label: 'Buyer PIN', cell: (r) => r.buyerPin || '—' },
        { label: 'Gross', cell: (r) => money(r.grossKES), class: 'amount' },
        { label: 'VAT', cell: (r) => money(r.vatKES), class: 'amount' },
        { label: 'Issued', cell: (r) => r.issuedAt, class: 'nowrap' },
      ],
      state.etims,
      'No eTIMS invoices recorded yet. Add the CU number at the counter, or import the list.',
      (r) => ({ dataset: { cu: r.cuInvoiceNo } }),
    ),
  );
}
