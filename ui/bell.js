// The bell in the header: the shop's notifications (finished backups,
// restores, downloaded updates and the like), newest first.
import { h, icon } from './dom.js';
import { loadInfo, notifications, on } from '/orvane-shell.js';

export function startBell() {
  const slot = document.getElementById('bell-slot');
  if (!slot) return;
  const count = h('span', { class: 'bell-count', hidden: true });
  const button = h('button', { type: 'button', class: 'icon-btn bell', 'aria-label': 'Notifications', title: 'Notifications', 'aria-expanded': 'false' }, icon('bell'), count);
  const list = h('div', { class: 'bell-list', hidden: true, role: 'region', 'aria-label': 'Notifications' });
  slot.append(button, list);
  const draw = () => {
    const items = notifications();
    count.textContent = items.length ? String(items.length) : '';
    count.hidden = !items.length;
    // The number shown is part of the button's name.
    button.setAttribute('aria-label', items.length ? `Notifications: ${items.length}` : 'Notifications');
    list.replaceChildren(
      items.length
        ? h('ul', null, items.map((n) => h('li', { class: `bell-item bell-item--${n.kind || 'info'}` }, h('strong', { text: n.title || '' }), h('span', { text: n.body || '' }), h('time', { class: 'muted', text: n.createdAt || '' }))))
        : h('p', { class: 'muted', text: 'No notifications yet.' }),
    );
  };
  button.addEventListener('click', () => {
    list.hidden = !list.hidden;
    button.setAttribute('aria-expanded', String(!list.hidden));
    if (!list.hidden) loadInfo(true);
  });
  on('info', draw);
  loadInfo();
  draw();
}
