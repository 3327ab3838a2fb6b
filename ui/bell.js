// The bell in the header: the shop's notifications (finished backups,
// restores, downloaded updates and the like), newest first. The count is
// of those not yet seen on this device; opening the list marks them seen.
// The list is a small panel beside the bell: Escape or a click elsewhere
// closes it and the keyboard goes back to the bell.
import { h, icon } from './dom.js';
import { loadInfo, notifications, on } from '/orvane-shell.js';

const SEEN_KEY = 'tendaro.bellSeen';
const REFRESH_MS = 60000;

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const signature = (n) => `${n.createdAt || ''}|${n.title || ''}|${n.body || ''}`;

function readSeen() {
  try {
    const s = storage();
    const seen = s && JSON.parse(s.getItem(SEEN_KEY) || 'null');
    return seen && typeof seen === 'object' ? seen : null;
  } catch {
    return null;
  }
}

function markSeen(items) {
  const s = storage();
  if (!s || !items.length) return;
  try {
    s.setItem(SEEN_KEY, JSON.stringify({ at: String(items[0].createdAt || ''), sig: signature(items[0]) }));
  } catch {
    // A full or refused store: the count simply stays.
  }
}

// How many of the notifications (newest first) came after the last seen.
export function unseenCount(items, seen) {
  if (!seen) return items.length;
  const i = items.findIndex((n) => signature(n) === seen.sig);
  if (i >= 0) return i;
  return items.filter((n) => String(n.createdAt || '') > String(seen.at || '')).length;
}

export function startBell() {
  const slot = document.getElementById('bell-slot');
  if (!slot) return;
  const count = h('span', { class: 'bell-count', hidden: true, 'aria-hidden': 'true' });
  const button = h(
    'button',
    { type: 'button', class: 'icon-btn bell', id: 'bell-button', 'aria-label': 'Notifications', title: 'Notifications', 'aria-expanded': 'false', 'aria-controls': 'bell-panel' },
    icon('bell'),
    count,
  );
  const heading = h('h2', { class: 'bell-heading', id: 'bell-heading', text: 'Notifications', tabindex: '-1' });
  const closeBtn = h('button', { type: 'button', class: 'icon-btn bell-close', 'aria-label': 'Close notifications', title: 'Close (Esc)' }, icon('times'));
  const body = h('div', { class: 'bell-body' });
  const panel = h('div', { class: 'bell-list', id: 'bell-panel', hidden: true, role: 'region', 'aria-labelledby': 'bell-heading' }, h('div', { class: 'bell-head' }, heading, closeBtn), body);
  slot.append(button, panel);

  // The ones new at the moment the list was opened stay marked while it is.
  let fresh = 0;
  const draw = () => {
    const items = notifications().filter((n) => n && typeof n === 'object');
    const unseen = panel.hidden ? unseenCount(items, readSeen()) : 0;
    count.textContent = unseen ? (unseen > 99 ? '99+' : String(unseen)) : '';
    count.hidden = !unseen;
    button.setAttribute('aria-label', unseen ? `Notifications, ${unseen} new` : 'Notifications');
    body.replaceChildren(
      items.length
        ? h(
            'ul',
            null,
            items.map((n, i) =>
              h(
                'li',
                { class: `bell-item bell-item--${String(n.kind || 'info').replace(/[^a-z_-]/gi, '')}${i < fresh ? ' is-new' : ''}` },
                h('strong', { text: n.title || '' }),
                h('span', { text: n.body || '' }),
                h('time', { class: 'muted', text: n.createdAt || '' }),
              ),
            ),
          )
        : h('p', { class: 'muted', text: 'No notifications yet.' }),
    );
  };

  const open = async () => {
    const items = notifications();
    fresh = unseenCount(items, readSeen());
    panel.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    markSeen(items);
    draw();
    heading.focus();
    await loadInfo(true);
    if (!panel.hidden) markSeen(notifications());
  };
  const close = (returnFocus) => {
    if (panel.hidden) return;
    panel.hidden = true;
    fresh = 0;
    button.setAttribute('aria-expanded', 'false');
    draw();
    if (returnFocus) button.focus();
  };

  button.addEventListener('click', () => (panel.hidden ? open() : close(true)));
  closeBtn.addEventListener('click', () => close(true));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !panel.hidden && !document.querySelector('dialog[open]')) {
      e.preventDefault();
      close(true);
    }
  });
  document.addEventListener('pointerdown', (e) => {
    if (!panel.hidden && !slot.contains(e.target)) close(false);
  });
  // The keyboard leaving the panel closes it too.
  panel.addEventListener('focusout', (e) => {
    if (e.relatedTarget && !slot.contains(e.relatedTarget)) close(false);
  });

  on('info', draw);
  loadInfo();
  draw();
  setInterval(() => {
    if (!document.hidden) loadInfo(true);
  }, REFRESH_MS);
}
