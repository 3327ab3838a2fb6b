// Reports: preview each closing report for a period, print it, or export it
// with the sales register as files on this computer, offered as downloads too
// (a phone at the counter cannot reach the shop computer's folder).
import { call } from '../api.js';
import { busy, card, downloadLinks, printDocument, sectionHead } from '../components.js';
import { alertBox, button, field, h, icon, placeDocument } from '../dom.js';

const view = { id: 'reports', label: 'Reports', icon: 'bar-chart', mount, update, shown, session: (perms, ctx) => showExports(ctx) };
export default view;

const KINDS = [
  ['summary', 'Daily closing', 'calendar-check-o'],
  ['register', 'Sales register', 'list-ol'],
  ['variance', 'M-Pesa variance', 'balance-scale'],
  ['fraud', 'Security log', 'shield'],
  ['credit', 'Credit & returns', 'book'],
];

// The periods a report covers; Today first, the closing report's default.
const PERIODS = [
  ['today', 'Today'],
  ['yesterday', 'Yesterday'],
  ['month', 'This month'],
  ['last-month', 'Last month'],
  ['all', 'All time'],
  ['custom', 'Custom range'],
];

const ymd = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

// The "from" and "to" dates of a period on this computer's calendar; none
// for all time.
export function periodDates(id, now = new Date(), custom = {}) {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  switch (id) {
    case 'today':
      return { from: ymd(now), to: ymd(now) };
    case 'yesterday': {
      const day = ymd(new Date(y, m, d - 1));
      return { from: day, to: day };
    }
    case 'month':
      return { from: ymd(new Date(y, m, 1)), to: ymd(new Date(y, m + 1, 0)) };
    case 'last-month':
      return { from: ymd(new Date(y, m - 1, 1)), to: ymd(new Date(y, m, 0)) };
    case 'custom':
      return { ...(custom.from ? { from: custom.from } : {}), ...(custom.to ? { to: custom.to } : {}) };
    default:
      return {};
  }
}

let ui = null;

function mount(root, ctx) {
  ui = { ctx, kind: 'summary', period: 'today', loadedOnce: false, seq: 0 };
  ui.tabs = KINDS.map(([kind, label, glyph]) =>
    h('button', { type: 'button', class: 'seg', dataset: { kind }, 'aria-pressed': 'false', onclick: () => preview(kind) }, icon(glyph), h('span', { text: label })),
  );
  ui.periods = PERIODS.map(([period, label]) =>
    h('button', { type: 'button', class: 'seg', dataset: { period }, 'aria-pressed': 'false', onclick: () => choosePeriod(period) }, h('span', { text: label })),
  );
  ui.from = h('input', { type: 'date', name: 'report-from', onchange: () => preview(ui.kind) });
  ui.to = h('input', { type: 'date', name: 'report-to', onchange: () => preview(ui.kind) });
  ui.custom = h('div', { class: 'report-range', hidden: true }, field('From', ui.from), field('To', ui.to));
  const monthCsvBtn = button("Last month's register (CSV)", { class: 'btn btn--ghost', name: 'month-register' }, 'file-text-o');
  monthCsvBtn.addEventListener('click', () =>
    busy(monthCsvBtn, async () => {
      ui.alert.hide();
      const reply = await call('/api/export-reports', { kind: 'register', ...periodDates('last-month') });
      if (!reply.ok) ui.alert.show('error', reply.error || 'The register was not exported.');
      else {
        ui.alert.show('ok', `Sales register: ${reply.csvPath}\nReport page: ${reply.htmlPath}`, "Last month's register saved on this computer");
        ui.alert.append(
          downloadLinks([
            ['Sales register (CSV)', reply.csvPath],
            ['Report page', reply.htmlPath],
          ]),
        );
      }
    }),
  );
  ui.monthCsvBtn = monthCsvBtn;
  ui.alert = alertBox();
  // Times an older ledger kept as typed, which a period may leave out.
  ui.timesNotice = alertBox();
  ui.paper = h('div', { class: 'doc-view report-view', id: 'report-view', role: 'region', 'aria-label': 'Report preview' });
  const printBtn = button('Print', { class: 'btn btn--primary', name: 'print-report' }, 'print');
  printBtn.addEventListener('click', () => {
    if (ui.html) printDocument('Official Business Closing Report', ui.html);
  });
  const refreshBtn = button('Refresh', { class: 'btn btn--ghost', name: 'refresh-report' }, 'refresh');
  refreshBtn.addEventListener('click', () => busy(refreshBtn, () => preview(ui.kind)));
  const exportBtn = button('Export files', { class: 'btn', name: 'export-report' }, 'download');
  ui.exportBtn = exportBtn;
  exportBtn.addEventListener('click', () =>
    busy(exportBtn, async () => {
      ui.alert.hide();
      const reply = await call('/api/export-reports', { kind: ui.kind, ...currentDates() });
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
      h('div', { class: 'report-bar' }, h('div', { class: 'segmented segmented--wrap', role: 'group', 'aria-label': 'Period' }, ui.periods), monthCsvBtn),
      ui.custom,
      ui.alert,
      ui.timesNotice,
    ),
    ui.paper,
  );
  markTab();
  showExports(ctx);
}

function markTab() {
  for (const b of ui.tabs) {
    const on = b.dataset.kind === ui.kind;
    b.classList.toggle('is-on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  for (const b of ui.periods) {
    const on = b.dataset.period === ui.period;
    b.classList.toggle('is-on', on);
    b.setAttribute('aria-pressed', String(on));
  }
  ui.custom.hidden = ui.period !== 'custom';
}

function currentDates() {
  return periodDates(ui.period, new Date(), { from: ui.from.value, to: ui.to.value });
}

function choosePeriod(period) {
  ui.period = period;
  preview(ui.kind);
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
  const reply = await call('/api/report-preview', { kind, ...currentDates() });
  if (seq !== ui.seq) return;
  ui.paper.removeAttribute('aria-busy');
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'The report could not be built.');
    if (kind === 'summary' && ui.period === 'all' && ui.ctx.state) showHtml(ui.ctx.state.defaultReportHTML);
    return;
  }
  ui.loadedOnce = true;
  showHtml(reply.reportHTML);
}

function shown() {
  preview(ui.kind);
}

// Exports are offered to those the engine lets export: the export right,
// or the owner's right over the settings.
function showExports(ctx) {
  if (!ui) return;
  const allowed = ctx.can('canExport') || ctx.can('canManageSettings');
  ui.exportBtn.hidden = !allowed;
  ui.monthCsvBtn.hidden = !allowed;
}

function update(state) {
  const notice = state.storedTimes && state.storedTimes.notice;
  if (notice && ui.timesNotice.hidden) ui.timesNotice.show('warn', notice, 'Some stored times could not be read');
  else if (!notice && !ui.timesNotice.hidden) ui.timesNotice.hide();
  // Until a preview has come back, show the daily closing from the state
  // (which covers all time).
  if (!ui.loadedOnce && ui.kind === 'summary' && ui.period === 'all' && state.defaultReportHTML && ui.html !== state.defaultReportHTML) showHtml(state.defaultReportHTML);
}

