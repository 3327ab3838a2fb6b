// The signed-in staff member in the header, with sign-out, once the owner
// has turned staff access on.
import { button, h } from './dom.js';
import { currentUser, loadConfig, on, signOut, staffAccessOn } from '/orvane-shell.js';

export function startSession(ctx) {
  const slot = document.getElementById('session-slot');
  if (!slot) return;
  const draw = () => {
    const user = currentUser();
    if (!staffAccessOn()) {
      slot.replaceChildren();
      return;
    }
    const out = button('Sign out', { class: 'btn btn--small' }, 'sign-out');
    out.addEventListener('click', () => signOut());
    slot.replaceChildren(h('span', { class: 'session-name', text: user ? user.name || user.username || '' : 'Not signed in' }), user ? out : null);
  };
  on('session', draw);
  on('signin-needed', (reply) => ctx.toast(reply.error || 'Please sign in with your staff account to perform this action.', 'warn'));
  on('denied', (reply) => ctx.toast(reply.error || 'This action is restricted by your administrator.', 'error'));
  loadConfig();
}
