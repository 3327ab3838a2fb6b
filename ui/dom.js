// Small DOM and formatting helpers shared by every view. Values from the
// server are always placed as text; only the documents the engine builds
// (receipts and reports, escaped there) are placed as markup.

// h('div', {class: 'card', onclick: fn, dataset: {id: 3}}, child, 'text', ...)
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = value;
      else if (key === 'dataset') Object.assign(el.dataset, value);
      else if (key === 'style' && typeof value === 'object') {
        // Custom properties ("--badge") only take through setProperty.
        for (const [name, v] of Object.entries(value)) {
          if (name.startsWith('--')) el.style.setProperty(name, v);
          else el.style[name] = v;
        }
      }
      else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
      else if (key in el && typeof value !== 'string') el[key] = value;
      else el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

// A Font Awesome glyph; the name is the class suffix ("shield", "check").
export function icon(name, extra = '') {
  return h('i', { class: `fa fa-${name}${extra ? ' ' + extra : ''}`, 'aria-hidden': 'true' });
}

// The shop's money pattern: 1,234.50 (two decimals, comma thousands).
export function money(value) {
  const n = Number(value) || 0;
  const fixed = Math.abs(n).toFixed(2);
  const [whole, cents] = fixed.split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  return `${n < 0 && fixed !== '0.00' ? '-' : ''}${grouped}.${cents}`;
}

export function kes(value) {
  return `KES ${money(value)}`;
}

// Reads a typed amount: commas and spaces are ignored; anything else that is
// not a number counts as 0.
export function parseAmount(text) {
  const cleaned = String(text ?? '').replace(/[,\s]/g, '').replace(/^KES/i, '');
  if (cleaned === '') return 0;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : 0;
}

export function parseCount(text, fallback) {
  const n = Number.parseInt(String(text ?? '').trim(), 10);
  return Number.isFinite(n) ? n : fallback;
}

// "2025-01-05T14:03" (a datetime-local value) -> "2025-01-05 14:03:00".
export function localInputToStamp(value) {
  if (!value) return '';
  const [date, time = '00:00'] = value.split('T');
  const withSeconds = time.length === 5 ? `${time}:00` : time;
  return `${date} ${withSeconds}`;
}

export function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Re-renders only when the data changed, so polling never resets scroll
// positions or open menus for nothing.
export function changed(holder, key, data) {
  const text = JSON.stringify(data ?? null);
  if (holder[key] === text) return false;
  holder[key] = text;
  return true;
}

// Places a document the engine built (escaped there) into the page. Every
// document names its drawings' parts with the same ids (the crest's
// gradient): two documents on one page, a hidden report and an open
// receipt, would share them and the visible crest would draw from the
// hidden one, that is not at all. Each placed document gets ids of its own.
let placed = 0;
export function placeDocument(container, html) {
  container.innerHTML = html || '';
  const suffix = `-doc${++placed}`;
  const renamed = new Map();
  for (const el of container.querySelectorAll('[id]')) {
    renamed.set(el.id, el.id + suffix);
    el.id += suffix;
  }
  if (!renamed.size) return container;
  const ref = /url\(#([^)]+)\)/g;
  for (const el of container.querySelectorAll('*')) {
    for (const attr of [...el.attributes]) {
      if (attr.value.includes('url(#')) {
        el.setAttribute(attr.name, attr.value.replace(ref, (whole, id) => (renamed.has(id) ? `url(#${renamed.get(id)})` : whole)));
      } else if ((attr.name === 'href' || attr.name === 'xlink:href') && attr.value.startsWith('#') && renamed.has(attr.value.slice(1))) {
        el.setAttribute(attr.name, `#${renamed.get(attr.value.slice(1))}`);
      }
    }
  }
  return container;
}

// A labelled form field. `input` is the control; `hint` an optional line.
export function field(label, input, hint, extraClass = '') {
  const id = input.id || `f-${Math.random().toString(36).slice(2, 9)}`;
  input.id = id;
  return h(
    'div',
    { class: `field ${extraClass}`.trim() },
    h('label', { for: id, text: label }),
    input,
    hint ? h('div', { class: 'hint', text: hint }) : null,
  );
}

export function input(props = {}) {
  return h('input', { type: 'text', autocomplete: 'off', ...props });
}

// An M-Pesa code never holds a blank: every blank is taken out as the
// cashier types or pastes, the caret staying where it was.
export function withoutBlanks(text) {
  return String(text ?? '').replace(/\s+/g, '');
}

export function codeInput(props = {}) {
  const el = input({ autocapitalize: 'characters', spellcheck: 'false', ...props });
  el.addEventListener('input', () => {
    const text = el.value;
    const clean = withoutBlanks(text);
    if (clean === text) return;
    const caret = withoutBlanks(text.slice(0, el.selectionStart ?? text.length)).length;
    el.value = clean;
    el.setSelectionRange(caret, caret);
  });
  return el;
}

// Rebuilds a part of the page while keeping the keyboard focus: when the
// focus was inside, it goes back to the same control (same tag, name and
// text, in a row with the same data) in the new content.
export function keepFocus(container, rebuild) {
  const active = document.activeElement;
  const inside = active && active !== container && container.contains(active);
  const signature = inside ? focusSignature(active, container) : null;
  rebuild();
  if (!signature || container.contains(active)) return;
  for (const el of container.querySelectorAll(active.tagName)) {
    if (focusSignature(el, container) === signature) {
      el.focus({ preventScroll: true });
      return;
    }
  }
}

function focusSignature(el, container) {
  const row = el.parentElement && el.parentElement.closest('[data-code],[data-sale],[data-account],[data-id],[data-kind],[data-cu],[data-ret],tr');
  const rowKey = row && container.contains(row) ? JSON.stringify({ ...row.dataset }) + (row.dataset && Object.keys(row.dataset).length ? '' : row.textContent) : '';
  return [el.tagName, el.getAttribute('name') || '', el.getAttribute('aria-label') || '', el.textContent.trim(), rowKey].join('|');
}

export function select(options, props = {}) {
  const el = h('select', props);
  for (const opt of options) {
    const [value, label] = Array.isArray(opt) ? opt : [opt, opt];
    el.append(h('option', { value, text: label }));
  }
  return el;
}

export function button(label, props = {}, iconName = '') {
  return h('button', { type: 'button', class: 'btn', ...props }, iconName ? icon(iconName) : null, h('span', { text: label }));
}

// A message box above a form's buttons: where the cashier is looking.
export function alertBox() {
  const el = h('div', { class: 'alert', role: 'alert', hidden: true });
  el.show = (kind, text, title) => {
    clear(el);
    el.className = `alert alert--${kind}`;
    if (title) el.append(h('strong', { class: 'alert-title', text: title }));
    el.append(h('span', { class: 'alert-text', text }));
    el.hidden = false;
  };
  el.hide = () => {
    el.hidden = true;
    clear(el);
  };
  return el;
}

// A table: columns are {label, cell(row) -> Node|string, class}.
export function table(columns, rows, emptyText, rowProps) {
  // A column of buttons has no visible heading; it is named for screen readers.
  const heading = (c) => (c.label ? c.label : h('span', { class: 'sr-only', text: 'Actions' }));
  const head = h('thead', null, h('tr', null, columns.map((c) => h('th', { class: c.class || '' }, heading(c)))));
  const body = h('tbody');
  if (!rows.length) {
    body.append(h('tr', { class: 'empty' }, h('td', { colspan: columns.length, text: emptyText })));
  }
  for (const row of rows) {
    const tr = h('tr', rowProps ? rowProps(row) : null);
    for (const c of columns) {
      const value = c.cell(row);
      tr.append(h('td', { class: c.class || '', 'data-label': c.label }, value));
    }
    body.append(tr);
  }
  return h('div', { class: 'table-wrap' }, h('table', { class: 'grid' }, head, body));
}

export function pill(text, kind) {
  return h('span', { class: `pill pill--${kind}`, text });
}

// A file chosen by the user, read in the browser.
export function readFileText(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error || new Error('The file could not be read.'));
    reader.readAsText(file);
  });
}

export function readFileDataUri(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error || new Error('The file could not be read.'));
    reader.readAsDataURL(file);
  });
}
