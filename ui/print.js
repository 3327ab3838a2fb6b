// Printing: documents go into a hidden frame holding a whole page, and the
// frame prints itself. The A4 page wraps the engine's fragment the same way
// the exported report pages do; the slip page sets the 42-column text on an
// 80 mm roll.

const A4_STYLE =
  '@page{size:A4;margin:14mm}body{background:#f1f5f9;margin:0;padding:24px}' +
  '@media print{body{background:#fff;padding:0}.jr-paper{box-shadow:none!important;border:none!important;max-width:100%!important}}';

const SLIP_STYLE =
  '@page{size:80mm auto;margin:3mm}body{margin:0;padding:8px;background:#fff}' +
  'pre{margin:0;font:10.5px/1.3 "DejaVu Sans Mono","Liberation Mono",Consolas,monospace;color:#000;white-space:pre}' +
  '@media print{body{padding:0}}';

function escapeText(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

export function a4Page(title, fragmentHtml) {
  return (
    `<!doctype html><html><head><meta charset="utf-8"><title>${escapeText(title)}</title>` +
    `<style>${A4_STYLE}</style></head><body>${fragmentHtml}</body></html>`
  );
}

export function slipPage(title, slipText) {
  return (
    `<!doctype html><html><head><meta charset="utf-8"><title>${escapeText(title)}</title>` +
    `<style>${SLIP_STYLE}</style></head><body><pre>${escapeText(slipText)}</pre></body></html>`
  );
}

// Prints a whole page through a hidden frame (works in the desktop window
// as well as in a browser, where pop-ups may be blocked). The frame stays
// until the next print so the page it holds can be inspected.
export function printPage(pageHtml) {
  const old = document.getElementById('print-frame');
  if (old) old.remove();
  const frame = document.createElement('iframe');
  frame.id = 'print-frame';
  frame.title = 'Print preview';
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden';
  const returnTo = document.activeElement;
  frame.addEventListener('load', () => {
    try {
      frame.contentWindow.focus();
      frame.contentWindow.print();
    } catch {
      // A browser that refuses printing from a frame: nothing more to do.
    }
    // Give the keyboard back to the page (Esc, Enter) once printing is done.
    window.focus();
    if (returnTo && typeof returnTo.focus === 'function') returnTo.focus();
    frame.dataset.printed = 'true';
  });
  frame.srcdoc = pageHtml;
  document.body.append(frame);
}

// Copies text to the clipboard; falls back to a selection copy where the
// clipboard interface is not offered (plain http on the shop's network).
export async function copyText(text) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the selection copy
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;left:-9999px;top:0';
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}
