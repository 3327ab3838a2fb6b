// The counter's devices as every screen uses them: the receipt printer the
// owner chose once (kept by the engine with the shop's connections), slips
// and test pages sent straight to it, the cash drawer on that printer, and
// whether this till opens the drawer when it records a cash sale. That
// switch is kept in this browser: the drawer belongs to the till whose
// printer it hangs on, and a phone recording a sale must not open it.
import { currentInfo, loadInfo, on, suiteCall } from '/orvane-shell.js';

const DRAWER_KEY = 'tendaro.drawerOnCashSale';

// The receipt printer's name, or '' for the computer's default printer.
export function receiptPrinter(info = currentInfo()) {
  const name = info && info.integrations && info.integrations.defaultPrinter;
  return typeof name === 'string' ? name.trim() : '';
}

// The same once the info reply has been read (at start-up it may not be).
export async function loadReceiptPrinter() {
  return receiptPrinter((await loadInfo()) || currentInfo());
}

export function saveReceiptPrinter(name) {
  return suiteCall('POST', '/api/orvane/integrations', { defaultPrinter: String(name || '').trim() });
}

// Sends text to a printer as it is (the receipt printer when none is named).
export function printText(title, content, printerName = '') {
  return suiteCall('POST', '/api/orvane/hardware/print', { printerName, title, content });
}

// The engine's test page: blank content asks for it.
export function printTestPage(printerName = '') {
  return suiteCall('POST', '/api/orvane/hardware/print', { printerName, content: '' });
}

export function openDrawer(printerName = '') {
  return suiteCall('POST', '/api/orvane/hardware/cash-drawer', { printerName });
}

export function scanHardware() {
  return suiteCall('POST', '/api/orvane/hardware/scan', {}, 30000);
}

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function drawerOnCashSale() {
  const s = storage();
  return !!s && s.getItem(DRAWER_KEY) === 'on';
}

export function setDrawerOnCashSale(onSale) {
  const s = storage();
  if (!s) return false;
  if (onSale) s.setItem(DRAWER_KEY, 'on');
  else s.removeItem(DRAWER_KEY);
  return true;
}

// A sale recorded here with cash in it opens the drawer, when this till
// has that switched on. (Sales are announced by the counter's calls.)
export function startDevices(ctx) {
  on('posted', ({ path, body, reply }) => {
    if (path !== '/api/sale' || !reply || !reply.ok || !drawerOnCashSale()) return;
    if (!(Number(body && body.cashKES) > 0.009)) return;
    openDrawer().then((r) => {
      if (!r.ok) ctx.toast(`The cash drawer did not open: ${r.error || 'the printer refused the pulse.'}`, 'error');
    });
  });
}
