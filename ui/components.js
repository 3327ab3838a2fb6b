// Shared pieces of the page: the document sheet (receipts and other
// documents with their print buttons), the generic form dialog and toasts.
import { loadReceiptPrinter, printText, receiptPrinter } from './devices.js';
import { button, clear, h, icon, placeDocument } from './dom.js';
import { a4Page, copyText, printPage, slipPage } from './print.js';

let toastHost = null;

// Toasts shown at once; older ones give way.
const MAX_TOASTS = 3;

export function toast(text, kind = 'ok') {
  if (!toastHost) {
    toastHost = h('div', { class: 'toasts', 'aria-live': 'polite', popover: 'manual' });
    document.body.append(toastHost);
  }
  // Shown as a popover so a toast stays above an open dialog.
  if (typeof toastHost.showPopover === 'function') {
    if (toastHost.matches(':popover-open')) toastHost.hidePopover();
    toastHost.showPopover();
  }
  while (toastHost.children.length >= MAX_TOASTS) toastHost.firstChild.remove();
  const el = h(
    'div',
    { class: `toast toast--${kind}` },
    icon(kind === 'ok' ? 'check-circle' : kind === 'warn' ? 'exclamation-triangle' : 'times-circle'),
    h('span', { text }),
  );
  toastHost.append(el);
  setTimeout(() => el.classList.add('toast--leaving'), 3600);
  setTimeout(() => el.remove(), 4000);
}

// A modal dialog built on <dialog>. Returns {dialog, body, footer, close}.
export function openDialog({ title, subtitle, className = '', onClose }) {
  // A sheet closed while the page was busy (printing) may not have had its
  // close event yet: it goes now, before the next one opens.
  for (const old of document.querySelectorAll('dialog.sheet:not([open])')) old.remove();
  const dialog = h('dialog', { class: `sheet ${className}`.trim(), 'aria-label': title });
  const closeBtn = h('button', { type: 'button', class: 'icon-btn', 'aria-label': 'Close', title: 'Close (Esc)' }, icon('times'));
  const head = h(
    'header',
    { class: 'sheet-head' },
    h('div', { class: 'sheet-titles' }, h('h2', { text: title }), subtitle ? h('div', { class: 'sheet-sub', text: subtitle }) : null),
    closeBtn,
  );
  const toolbar = h('div', { class: 'sheet-tools' });
  // The body scrolls on its own, so the keyboard can reach it too.
  const body = h('div', { class: 'sheet-body', tabindex: '0', role: 'region', 'aria-label': title });
  const footer = h('footer', { class: 'sheet-foot' });
  dialog.append(head, toolbar, body, footer);
  document.body.append(dialog);
  const close = () => {
    if (dialog.open) dialog.close();
  };
  closeBtn.addEventListener('click', close);
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) close();
  });
  dialog.addEventListener('close', () => {
    dialog.remove();
    if (onClose) onClose();
  });
  dialog.showModal();
  return { dialog, toolbar, body, footer, close };
}

// The receipt sheet: the A4 receipt, the 80 mm slip, and their buttons.
// The counter's usual printer is the slip printer: Enter prints the slip.
// Once the owner has chosen the receipt printer, "Print slip" sends the
// slip's text straight to it; the browser's print dialog stays for A4 (and
// for the slip on a till without that printer).
export function showReceipt({ saleNo, totalFormatted, officialHTML, thermal80mm, heading, onClose }) {
  const title = heading || (saleNo ? `Receipt ${saleNo}` : 'Receipt');
  const { dialog, toolbar, body, close } = openDialog({
    title,
    subtitle: totalFormatted ? `Total ${totalFormatted}` : '',
    className: 'sheet--receipt',
    onClose,
  });
  const paper = h('div', { class: 'doc-view receipt-view' });
  placeDocument(paper, officialHTML);
  const slip = h('pre', { class: 'slip-view', hidden: true, text: thermal80mm || '' });

  const tabA4 = h('button', { type: 'button', class: 'tab is-active', 'aria-pressed': 'true' }, icon('file-text-o'), ' A4 receipt');
  const tabSlip = h('button', { type: 'button', class: 'tab', 'aria-pressed': 'false' }, icon('list-alt'), ' 80 mm slip');
  const showSlip = (on) => {
    paper.hidden = on;
    slip.hidden = !on;
    tabA4.classList.toggle('is-active', !on);
    tabSlip.classList.toggle('is-active', on);
    tabA4.setAttribute('aria-pressed', String(!on));
    tabSlip.setAttribute('aria-pressed', String(on));
  };
  tabA4.addEventListener('click', () => showSlip(false));
  tabSlip.addEventListener('click', () => showSlip(true));

  const printA4 = button('Print A4', { class: 'btn', 'data-action': 'print-a4' }, 'print');
  printA4.addEventListener('click', () => printPage(a4Page(`Receipt ${saleNo || ''}`.trim(), officialHTML || '')));
  const printSlip = button('Print slip', { class: 'btn btn--primary', 'data-action': 'print-slip', title: 'Print the 80 mm slip (Enter)' }, 'print');
  printSlip.addEventListener('click', () => printPage(slipPage(`Slip ${saleNo || ''}`.trim(), thermal80mm || '')));
  const toPrinter = button('Print slip', { class: 'btn btn--primary', 'data-action': 'print-slip-printer', hidden: true }, 'print');
  toPrinter.addEventListener('click', () => sendSlip(toPrinter, saleNo, thermal80mm || ''));
  let primary = printSlip;
  const offerPrinter = (name) => {
    if (!name || !thermal80mm || !toPrinter.hidden) return;
    const hadFocus = document.activeElement === printSlip;
    toPrinter.hidden = false;
    toPrinter.title = `Send the slip to ${name} (Enter)`;
    printSlip.classList.remove('btn--primary');
    printSlip.querySelector('span').textContent = 'Slip in browser';
    printSlip.title = 'Print the 80 mm slip through the browser';
    primary = toPrinter;
    if (hadFocus) toPrinter.focus();
  };
  const copySlip = button('Copy slip text', { class: 'btn', 'data-action': 'copy-slip' }, 'clipboard');
  copySlip.addEventListener('click', async () => {
    const ok = await copyText(thermal80mm || '');
    toast(ok ? 'Slip text copied: paste it into the receipt printer tool.' : 'Copy was refused by the browser.', ok ? 'ok' : 'error');
  });

  toolbar.append(h('div', { class: 'tabs' }, tabA4, tabSlip), h('div', { class: 'sheet-actions' }, toPrinter, printSlip, printA4, copySlip));
  body.append(paper, slip);
  // A table that scrolls sideways on a phone can be scrolled by keyboard.
  for (const wrap of paper.querySelectorAll('.jr-table-wrap')) wrap.tabIndex = 0;
  // Enter anywhere but on another button prints the slip.
  dialog.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.ctrlKey || e.metaKey || e.altKey || e.repeat) return;
    if (e.target.closest('button, a, input, select, textarea')) return;
    e.preventDefault();
    primary.click();
  });
  printSlip.focus();
  const known = receiptPrinter();
  if (known) offerPrinter(known);
  else loadReceiptPrinter().then((name) => dialog.open && offerPrinter(name), () => {});
  return { close };
}

// The slip's text to the receipt printer, said in a toast.
async function sendSlip(btn, saleNo, text) {
  const reply = await busy(btn, () => printText(`Receipt slip ${saleNo || ''}`.trim(), text));
  if (!reply) return;
  if (reply.ok) toast(reply.message || 'The slip went to the receipt printer.', 'ok');
  else toast(reply.error || 'The slip did not print.', 'error');
}

// Links that download files the engine wrote into its exports folder: the
// same files, for a browser that cannot reach that folder (a phone).
// `files` are [label, full path on the shop computer] pairs.
export function downloadLinks(files) {
  return h(
    'div',
    { class: 'downloads' },
    files.map(([label, path]) => {
      const name = String(path || '').split(/[\\/]/).pop();
      return h(
        'a',
        { class: 'btn btn--small', href: `/api/export-file?name=${encodeURIComponent(name)}`, download: name, dataset: { file: name } },
        icon('download'),
        h('span', { text: `Download ${label}` }),
      );
    }),
  );
}

// A document sheet for anything else that prints on A4 (used by reports).
export function printDocument(title, fragmentHtml) {
  printPage(a4Page(title, fragmentHtml));
}

// Replaces the content of a container while keeping a busy flag on a button.
export async function busy(btn, work) {
  if (btn.disabled) return undefined;
  btn.disabled = true;
  btn.classList.add('is-busy');
  try {
    return await work();
  } finally {
    btn.disabled = false;
    btn.classList.remove('is-busy');
  }
}

export function sectionHead(title, subtitle, ...actions) {
  return h(
    'div',
    { class: 'view-head' },
    h('div', null, h('h1', { text: title }), subtitle ? h('p', { class: 'view-sub', text: subtitle }) : null),
    actions.length ? h('div', { class: 'view-actions' }, actions) : null,
  );
}

export function card(title, iconName, ...content) {
  return h(
    'section',
    { class: 'card' },
    title ? h('h2', { class: 'card-title' }, iconName ? icon(iconName) : null, h('span', { text: title })) : null,
    content,
  );
}

