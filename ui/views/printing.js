// Printing: the printers and modems the shop computer can see, the receipt
// printer chosen once for slips, a test page, and the cash drawer that
// hangs on the receipt printer (opened now, or by this till on each cash
// sale).
import { card, sectionHead } from '../components.js';
import { drawerOnCashSale, openDrawer, printTestPage, receiptPrinter, saveReceiptPrinter, scanHardware, setDrawerOnCashSale } from '../devices.js';
import { alertBox, button, h, icon, pill } from '../dom.js';
import { keyedList, runAction } from '../forms.js';

const view = { id: 'printing', mount, shown, session };
export default view;

let ui = null;

function mount(root, ctx) {
  ui = { ctx, hardware: null, printer: '' };
  const scanBtn = button('Scan for printers', { class: 'btn btn--primary', name: 'scan-hardware' }, 'search');
  scanBtn.addEventListener('click', () => scan(scanBtn));

  // The printers, and the one that prints slips.
  ui.chosen = h('dd', { id: 'receipt-printer-name' });
  ui.scannedAt = h('dd', { id: 'hardware-scanned-at' });
  ui.printerAlert = alertBox();
  ui.printers = h('div', { class: 'keyed-list printer-list', id: 'printer-list', 'aria-live': 'polite' });
  ui.useDefault = button("Use the computer's default printer", { class: 'btn btn--small', name: 'use-default-printer', hidden: true }, 'undo');
  ui.useDefault.addEventListener('click', () => choose('', ui.useDefault));
  const printers = card(
    'Printers',
    'print',
    h('p', { class: 'card-note', text: 'Slips go to the receipt printer chosen here; A4 receipts and reports print through the browser.' }),
    h('dl', { class: 'facts' }, h('dt', { text: 'Receipt printer' }), ui.chosen, h('dt', { text: 'Last scan' }), ui.scannedAt),
    ui.printerAlert,
    ui.printers,
    h('div', { class: 'actions-row' }, scanBtn, ui.useDefault),
  );

  // The test page and the drawer.
  ui.deviceAlert = alertBox();
  const testBtn = button('Print a test page', { class: 'btn', name: 'test-page' }, 'file-text-o');
  testBtn.addEventListener('click', () => testPage('', testBtn, ui.deviceAlert));
  const drawerBtn = button('Open the cash drawer', { class: 'btn', name: 'open-drawer' }, 'inbox');
  drawerBtn.addEventListener('click', () =>
    runAction({ button: drawerBtn, alert: ui.deviceAlert, work: () => openDrawer(), success: (r) => `Drawer opened. ${r.message || ''}`.trim() }),
  );
  ui.drawerSwitch = h('input', { type: 'checkbox', id: 'drawer-on-cash-sale', name: 'drawer-on-cash-sale' });
  ui.drawerSwitch.addEventListener('change', () => {
    const on = ui.drawerSwitch.checked;
    if (!setDrawerOnCashSale(on)) {
      ui.drawerSwitch.checked = drawerOnCashSale();
      ui.deviceAlert.show('error', 'This browser does not keep settings, so the switch cannot be kept here.');
      return;
    }
    ui.ctx.toast(on ? 'The drawer opens on every cash sale recorded at this till.' : 'The drawer no longer opens by itself.');
  });
  ui.drawerHint = h('div', { class: 'hint', id: 'drawer-hint' });
  const devices = card(
    'Test page and cash drawer',
    'inbox',
    h('p', { class: 'card-note', text: 'The drawer hangs on the receipt printer and opens when the printer passes it the pulse.' }),
    h('div', { class: 'actions-row' }, testBtn, drawerBtn),
    h(
      'div',
      { class: 'drawer-switch' },
      h('div', { class: 'check-row' }, ui.drawerSwitch, h('label', { for: 'drawer-on-cash-sale', text: 'Open the drawer when this till records a cash sale' })),
      ui.drawerHint,
    ),
    ui.deviceAlert,
  );

  // Modems found by the scan (the one used for SMS is chosen with the
  // shop's connections).
  ui.modems = h('div', { class: 'keyed-list', id: 'modem-list' });
  const modems = card('Modems', 'mobile', ui.modems);

  root.append(
    sectionHead('Printing', 'The receipt printer, test pages and the cash drawer of this counter.'),
    h('div', { class: 'suite-grid suite-grid--2' }, h('div', null, printers), h('div', null, devices, modems)),
  );
  drawPermissions();
  draw();
}

async function shown() {
  const info = await ui.ctx.shell.loadInfo(true);
  takeInfo(info);
}

function session() {
  drawPermissions();
  draw();
}

function takeInfo(info) {
  if (!info) return;
  ui.printer = receiptPrinter(info);
  if (info.hardware && typeof info.hardware === 'object') ui.hardware = info.hardware;
  draw();
}

function manages() {
  return ui.ctx.can('canManageSettings');
}

function drawPermissions() {
  const owner = manages();
  ui.drawerSwitch.checked = drawerOnCashSale();
  ui.drawerSwitch.disabled = !owner;
  ui.drawerHint.textContent = owner
    ? 'Kept on this device only: a phone or another till recording a sale does not open this drawer.'
    : 'Only the owner or a manager with settings access can change this.';
}

function draw() {
  const hw = ui.hardware || {};
  const printers = Array.isArray(hw.printers) ? hw.printers.filter((p) => p && typeof p === 'object') : [];
  const modems = Array.isArray(hw.modems) ? hw.modems.filter((m) => m && typeof m === 'object') : [];
  ui.chosen.textContent = ui.printer || "None chosen: slips go to the computer's default printer";
  ui.scannedAt.textContent = hw.scannedAt ? String(hw.scannedAt) : 'Not scanned since the program started';
  ui.useDefault.hidden = !ui.printer || !manages();
  const owner = manages();
  const rows = printers.map((p) => ({ name: String(p.name || ''), port: String(p.port || ''), status: String(p.status || ''), isDefault: p.isDefault === true, chosen: p.name === ui.printer, owner }));
  // The chosen printer stays in view even when the last scan did not see it.
  if (ui.printer && !rows.some((r) => r.chosen)) rows.unshift({ name: ui.printer, port: '', status: 'Not found', isDefault: false, chosen: true, owner });
  keyedList(ui.printers, rows, (r) => r.name, printerRow, hw.scannedAt ? 'The scan found no printer. Check that it is switched on and installed on this computer.' : 'Scan to list the printers of this computer.');
  const modemRows = modems.map((m) => ({ model: String(m.model || ''), port: String(m.port || ''), imei: String(m.imei || ''), status: String(m.status || '') }));
  keyedList(ui.modems, modemRows, (m) => m.port, modemRow, hw.scannedAt ? 'The scan found no modem.' : 'A scan also lists the GSM modems on this computer.');
}

function printerRow(p) {
  const statusKind = p.status === 'Ready' ? 'ok' : p.status === 'Offline' ? 'stop' : 'warn';
  const actions = [];
  if (p.owner && !p.chosen) {
    const use = h('button', { type: 'button', class: 'btn btn--small btn--primary', name: 'use-printer' }, icon('check'), h('span', null, 'Use ', h('span', { class: 'sr-only', text: `${p.name} ` }), 'for receipts'));
    use.addEventListener('click', () => choose(p.name, use));
    actions.push(use);
  }
  const test = h('button', { type: 'button', class: 'btn btn--small', name: 'printer-test-page' }, icon('file-text-o'), h('span', null, 'Test page', h('span', { class: 'sr-only', text: ` on ${p.name}` })));
  test.addEventListener('click', () => testPage(p.name, test, ui.printerAlert));
  actions.push(test);
  return h(
    'div',
    { class: `keyed-row printer-row${p.chosen ? ' is-chosen' : ''}`, dataset: { printer: p.name } },
    h(
      'div',
      { class: 'grow' },
      h('div', { class: 'printer-name' }, icon('print'), h('strong', { text: p.name })),
      p.port ? h('div', { class: 'muted printer-port', text: p.port }) : null,
      h(
        'div',
        { class: 'printer-pills' },
        pill(p.status || 'Unknown', statusKind),
        p.chosen ? pill('Receipt printer', 'ok') : null,
        p.isDefault ? pill('Computer default', 'muted') : null,
      ),
    ),
    h('div', { class: 'row-actions' }, actions),
  );
}

function modemRow(m) {
  return h(
    'div',
    { class: 'keyed-row', dataset: { port: m.port } },
    h('div', { class: 'grow' }, h('strong', { text: m.model || 'GSM modem' }), h('div', { class: 'muted', text: [m.port, m.imei ? `IMEI ${m.imei}` : ''].filter(Boolean).join(' · ') })),
    pill(m.status || 'Detected', m.status === 'Ready' ? 'ok' : 'muted'),
  );
}

function scan(btn) {
  return runAction({
    button: btn,
    alert: ui.printerAlert,
    work: () => scanHardware(),
    success: (r) => {
      const n = Array.isArray(r.printers) ? r.printers.length : 0;
      const m = Array.isArray(r.modems) ? r.modems.length : 0;
      return `Found ${n} printer${n === 1 ? '' : 's'} and ${m} modem${m === 1 ? '' : 's'}.`;
    },
    after: (r) => {
      ui.hardware = r;
      draw();
    },
  });
}

function choose(name, btn) {
  return runAction({
    button: btn,
    alert: ui.printerAlert,
    work: () => saveReceiptPrinter(name),
    success: name ? `Slips now print on ${name}.` : "Slips now print on the computer's default printer.",
    after: async () => takeInfo(await ui.ctx.shell.loadInfo(true)),
  });
}

function testPage(printerName, btn, alert) {
  return runAction({ button: btn, alert, work: () => printTestPage(printerName), success: (r) => r.message || 'The test page was sent.' });
}
