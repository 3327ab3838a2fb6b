// Reports: preview each closing report, print it, or export it with the
// sales register as files on this computer, offered as downloads too (a
// phone at the counter cannot reach the shop computer's folder).
import { call } from '../api.js';
import { busy, card, downloadLinks, printDocument, sectionHead } from '../components.js';
import { alertBox, button, h, icon, placeDocument } from '../dom.js';

const view = { id: 'reports', label: 'Reports', icon: 'bar-chart', mount, update, shown };
export default view;

const KINDS = [
  ['summary', 'Daily closing', 'calendar-check-o'],
  ['register', 'Sales register', 'list-ol'],
  ['variance', 'M-Pesa variance', 'balance-scale'],
  ['fraud', 'Security log', 'shield'],
  ['credit', 'Credit & returns', 'book'],
];

let ui = null;

function mount(root, ctx) {
  ui = { ctx, kind: 'summary', loadedOnce: false, seq: 0 };
  ui.tabs = KINDS.map(([kind, label, glyph]) =>
    h('button', { type: 'button', class: 'seg', dataset: { kind }, 'aria-pressed': 'false', onclick: () => preview(kind) }, icon(glyph), h('span', { text: label })),
  );
  ui.alert = alertBox();
  ui.paper = h('div', { class: 'doc-view report-view', id: 'report-view', role: 'region', 'aria-label': 'Report preview' });
  const printBtn = button('Print', { class: 'btn btn--primary', name: 'print-report' }, 'print');
  printBtn.addEventListener('click', () => {
    if (ui.html) printDocument('Official Business Closing Report', ui.html);
  });
  const refreshBtn = button('Refresh', { class: 'btn btn--ghost', name: 'refresh-report' }, 'refresh');
  refreshBtn.addEventListener('click', () => busy(refreshBtn, () => preview(ui.kind)));
  const exportBtn = button('Export files', { class: 'btn', name: 'export-report' }, 'download');
  exportBtn.addEventListener('click', () =>
    busy(exportBtn, async () => {
      ui.alert.hide();
      const reply = await call('/api/export-reports', { kind: ui.kind });
      if (!reply.ok) ui.alert.show('error', reply.error || 'The report was not exported.');
      else {
        ui.alert.show('ok', `Report page: ${reply.htmlPath}\nSales register: ${reply.csvPath}`, 'Saved on this computer');
        ui.alert.append(
          downloadLinks([
            ['Report page', reply.htmlPath],
            ['Sales register (CSV)', reply.csvPath],
          ]),
        );
      }
      await ctx.refresh();
    }),
  );
  root.append(
    sectionHead('Reports', 'Closing paperwork for the owner: preview, print for signing, or export as files.'),
    card(
      null,
      null,
      h('div', { class: 'report-bar' }, h('div', { class: 'segmented segmented--wrap', role: 'group', 'aria-label': 'Report' }, ui.tabs), h('div', { class: 'view-actions' }, refreshBtn, printBtn, exportBtn)),
      ui.alert,
    ),
    ui.paper,
  );
  markTab();
}

function markTab() {
  for (const b of ui.tabs) {
    const on = b.dataset.kind === ui.kind;
    b.classList.toggle('is-on', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

function showHtml(html) {
  ui.html = html;
  placeDocument(ui.paper, html);
  if (!html) ui.paper.append(h('p', { class: 'muted center', text: 'No report to show yet.' }));
  // A table that scrolls sideways can be scrolled with the keyboard too.
  for (const wrap of ui.paper.querySelectorAll('.jr-table-wrap')) wrap.tabIndex = 0;
}

// Only the reply to the latest choice is shown: a slower earlier one (a
// large register) never replaces the tab chosen after it.
async function preview(kind) {
  ui.kind = kind;
  const seq = ++ui.seq;
  markTab();
  ui.alert.hide();
  ui.paper.setAttribute('aria-busy', 'true');
  const reply = await call('/api/report-preview', { kind });
  if (seq !== ui.seq) return;
  ui.paper.removeAttribute('aria-busy');
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'The report could not be built.');
    if (kind === 'summary' && ui.ctx.state) showHtml(ui.ctx.state.defaultReportHTML);
    return;
  }
  ui.loadedOnce = true;
  showHtml(reply.reportHTML);
}

function shown() {
  preview(ui.kind);
}

function update(state) {
  // Until a preview has come back, show the daily closing from the state.
  if (!ui.loadedOnce && ui.kind === 'summary' && state.defaultReportHTML && ui.html !== state.defaultReportHTML) showHtml(state.defaultReportHTML);
}

