// The form patterns every screen repeats: an action run from a button (busy,
// call, message, refresh), a card that takes a file, and a list updated by
// key so that the row the cashier is typing in survives a refresh.
import { toast } from './components.js';
import { button, clear, field, h, input, readFileDataUri, readFileText } from './dom.js';

// Runs `work` (which resolves to an engine reply) with the button busy.
// A refusal is shown in `alert` (or a toast without one); success shows
// `success` (a text, or a function of the reply) and then runs `after`.
// Resolves to the reply.
export async function runAction({ button, alert, work, success, after, successKind = 'ok' }) {
  if (button && button.disabled) return undefined;
  if (button) {
    button.disabled = true;
    button.classList.add('is-busy');
    button.setAttribute('aria-busy', 'true');
  }
  if (alert) alert.hide();
  let reply;
  try {
    reply = await work();
  } catch (e) {
    reply = { ok: false, error: (e && e.message) || String(e) };
  } finally {
    if (button) {
      button.disabled = false;
      button.classList.remove('is-busy');
      button.removeAttribute('aria-busy');
    }
  }
  if (!reply || reply.ok === false) {
    const text = (reply && (reply.error || reply.message)) || 'The request did not succeed.';
    if (alert) alert.show('error', text);
    else toast(text, 'error');
    return reply;
  }
  const message = typeof success === 'function' ? success(reply) : success;
  if (message) {
    if (alert) alert.show(successKind, message);
    else toast(message, successKind);
  }
  if (after) await after(reply);
  return reply;
}

// A card body that takes one file (chosen or dropped): `onFile` gets
// {file, text?, dataUri?} as `read` asks ("text", "dataUri" or "none").
export function fileDrop({ label, accept = '', hint = '', read = 'text', onFile, name = 'file' }) {
  const input = h('input', { type: 'file', accept, name, class: 'file-drop-input' });
  const id = `fd-${Math.random().toString(36).slice(2, 9)}`;
  input.id = id;
  const chosen = h('div', { class: 'file-drop-name muted', 'aria-live': 'polite' });
  const zone = h(
    'div',
    { class: 'file-drop' },
    h('label', { for: id, class: 'file-drop-label', text: label }),
    input,
    hint ? h('div', { class: 'hint', text: hint }) : null,
    chosen,
  );
  const take = async (file) => {
    if (!file) return;
    chosen.textContent = file.name;
    const item = { file };
    if (read === 'text') item.text = await readFileText(file);
    else if (read === 'dataUri') item.dataUri = await readFileDataUri(file);
    await onFile(item);
  };
  input.addEventListener('change', () => take(input.files && input.files[0]));
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('is-over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('is-over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('is-over');
    take(e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0]);
  });
  zone.reset = () => {
    input.value = '';
    chosen.textContent = '';
  };
  return zone;
}

// The Base64 part of a data: address.
export function base64Of(dataUri) {
  const text = String(dataUri || '');
  const comma = text.indexOf(',');
  return comma >= 0 ? text.slice(comma + 1) : text;
}

// Keeps the children of `container` in step with `rows`: a row whose key
// is already shown keeps its element (and so the focus inside it) when its
// content is the same, and is redrawn in place otherwise. `render(row)`
// returns the element; `emptyText` shows when there are no rows.
export function keyedList(container, rows, keyOf, render, emptyText = '') {
  const old = new Map();
  for (const el of [...container.children]) if (el.dataset && el.dataset.key !== undefined) old.set(el.dataset.key, el);
  const emptyEl = container.querySelector(':scope > .keyed-empty');
  if (!rows.length) {
    clear(container);
    if (emptyText) container.append(h('div', { class: 'keyed-empty muted', text: emptyText }));
    return;
  }
  if (emptyEl) emptyEl.remove();
  let before = container.firstChild;
  const keep = new Set();
  for (const row of rows) {
    const key = String(keyOf(row));
    const signature = JSON.stringify(row);
    keep.add(key);
    let el = old.get(key);
    if (!el || el.dataset.signature !== signature) {
      const fresh = render(row);
      fresh.dataset.key = key;
      fresh.dataset.signature = signature;
      if (el) {
        const hadFocus = el.contains(document.activeElement);
        el.replaceWith(fresh);
        // The row redrawn in place may be the one the next row goes before.
        if (before === el) before = fresh;
        if (hadFocus) fresh.focus?.();
      }
      el = fresh;
    }
    if (el !== before) container.insertBefore(el, before);
    before = el.nextSibling;
  }
  for (const [key, el] of old) if (!keep.has(key)) el.remove();
}

// A yes/no question in a small dialog; resolves to true when confirmed.
export function confirmAction({ title, text, confirmLabel = 'Continue', danger = false }) {
  return new Promise((resolve) => {
    const dialog = h('dialog', { class: 'confirm', 'aria-label': title });
    const yes = h('button', { type: 'button', class: `btn ${danger ? 'btn--danger' : 'btn--primary'}` }, h('span', { text: confirmLabel }));
    const no = h('button', { type: 'button', class: 'btn' }, h('span', { text: 'Cancel' }));
    dialog.append(h('h2', { text: title }), h('p', { text }), h('div', { class: 'confirm-actions' }, no, yes));
    document.body.append(dialog);
    let answer = false;
    yes.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    no.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    dialog.showModal();
    no.focus();
  });
}

// A secret box: empty, with a line saying what is stored and, when onClear
// is given, a Clear button.
export function secretField(label, name, onClear) {
  const box = input({ type: 'password', name, autocomplete: 'new-password', spellcheck: 'false', class: 'mono' });
  const status = h('span', { class: 'secret-state' });
  const clearBtn = onClear ? button('Clear', { class: 'btn btn--small btn--ghost', name: `clear-${name}`, hidden: true }, 'times') : null;
  if (clearBtn) clearBtn.addEventListener('click', () => onClear(clearBtn));
  const wrap = field(label, box);
  wrap.append(h('div', { class: 'secret-row' }, status, clearBtn));
  return {
    el: wrap,
    box,
    // Shows what is stored: its mask, or that nothing is.
    show(configured, mask) {
      box.value = '';
      clear(status);
      if (configured) {
        status.append(h('span', { class: 'muted', text: 'Saved: ' }), h('span', { class: 'secret-mask', text: mask || '********' }));
        box.placeholder = 'Type a new one to replace it';
      } else {
        status.append(h('span', { class: 'muted', text: 'Not set' }));
        box.placeholder = '';
      }
      if (clearBtn) clearBtn.hidden = !configured;
    },
  };
}
