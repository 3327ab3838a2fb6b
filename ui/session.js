// Staff sign-in once the owner has turned staff access on: the sign-in
// screen (an account, then its PIN typed or tapped on the pad), the
// signed-in member's name in the header with Lock and Sign out, the lock
// after the owner's idle minutes, and the sign-in asked for again when the
// engine no longer knows the session. While staff access is off, the owner
// is told when another device on the network uses the program.
import { alertBox, button, h, icon } from './dom.js';
import { currentConfig, currentInfo, currentUser, loadConfig, loadInfo, on, setToken, signIn, signOut, staffAccessOn, watchIdle } from '/orvane-shell.js';

// How often the other devices are asked about while staff access is off.
const INFO_EVERY_MS = 60000;

const session = {
  ctx: null,
  // The account chosen last on this page, offered first after a lock.
  lastUserId: '',
  screen: null,
  notice: null,
  noticeDismissed: false,
  started: false,
};

// The shop computer itself (the address the program opens in its own
// window): only there can staff access be set up.
export function onShopComputer() {
  const host = location.hostname.replace(/^\[|\]$/g, '');
  return host === 'localhost' || host === '::1' || /^127\./.test(host);
}

// Nobody is signed in while the owner asks for a sign-in.
export function signInNeeded() {
  return staffAccessOn() && !currentUser();
}

function roleName(user) {
  const config = currentConfig();
  const roles = config && Array.isArray(config.roles) ? config.roles : [];
  const id = String((user && user.roleId) || '').toLowerCase();
  const role = roles.find((r) => r && String(r.id || '').toLowerCase() === id);
  return (role && role.name) || (user && user.roleId) || '';
}

// ---- the header ----------------------------------------------------------

function drawHeader() {
  const slot = document.getElementById('session-slot');
  if (!slot) return;
  const user = currentUser();
  if (!staffAccessOn() || !user) {
    slot.replaceChildren();
    return;
  }
  const name = user.name || user.username || '';
  const lockBtn = button('Lock', { class: 'btn btn--small session-btn', name: 'lock', 'aria-label': 'Lock the screen', title: 'Lock the screen' }, 'lock');
  lockBtn.addEventListener('click', () => end('lock'));
  const outBtn = button('Sign out', { class: 'btn btn--small session-btn', name: 'sign-out', 'aria-label': 'Sign out', title: 'Sign out' }, 'sign-out');
  outBtn.addEventListener('click', () => end('sign-out'));
  slot.replaceChildren(
    h(
      'div',
      { class: 'session-who', id: 'session-who', title: `${name} (${roleName(user)})` },
      icon('user-circle'),
      h('span', { class: 'session-text' }, h('span', { class: 'session-name', text: name }), h('span', { class: 'session-role', text: roleName(user) })),
    ),
    lockBtn,
    outBtn,
  );
}

// Lock and sign-out both end the session (the engine keeps no half-open
// one); a lock keeps the member chosen on the sign-in screen.
async function end(how) {
  const user = currentUser();
  session.lastUserId = how === 'lock' && user ? user.id : '';
  await signOut();
}

// ---- the sign-in screen ----------------------------------------------------

function buildScreen() {
  const s = {};
  s.accounts = h('div', { class: 'signin-accounts', role: 'radiogroup', 'aria-labelledby': 'signin-accounts-title' });
  s.pin = h('input', {
    type: 'password',
    name: 'pin',
    id: 'signin-pin',
    inputmode: 'numeric',
    autocomplete: 'off',
    maxlength: '8',
    pattern: '[0-9]*',
    class: 'signin-pin-input',
  });
  s.pinHint = h('div', { class: 'hint', id: 'signin-pin-hint' });
  s.pin.setAttribute('aria-describedby', 'signin-pin-hint');
  s.pad = h('div', { class: 'pin-pad', role: 'group', 'aria-label': 'PIN pad' });
  for (const key of ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'clear', '0', 'back']) {
    const label = key === 'clear' ? 'Clear the PIN' : key === 'back' ? 'Delete the last digit' : key;
    const face = key === 'clear' ? h('span', { text: 'C' }) : key === 'back' ? icon('arrow-left') : h('span', { text: key });
    const b = h('button', { type: 'button', class: `pin-key${key.length > 1 ? ' pin-key--tool' : ''}`, 'aria-label': label, dataset: { key } }, face);
    b.addEventListener('click', () => {
      if (key === 'clear') s.pin.value = '';
      else if (key === 'back') s.pin.value = s.pin.value.slice(0, -1);
      else if (s.pin.value.length < 8) s.pin.value += key;
      s.pin.focus({ preventScroll: true });
    });
    s.pad.append(b);
  }
  s.alert = alertBox();
  s.submit = button('Sign in', { class: 'btn btn--primary signin-submit', type: 'submit', name: 'sign-in' }, 'sign-in');
  s.pinField = h('div', { class: 'field signin-pin' }, h('label', { for: 'signin-pin', text: 'PIN' }), s.pin, s.pinHint);
  s.form = h(
    'form',
    { class: 'signin-form', novalidate: true },
    h('h2', { class: 'signin-step', id: 'signin-accounts-title', text: 'Who is at the counter?' }),
    s.accounts,
    s.pinField,
    s.pad,
    s.alert,
    s.submit,
  );
  s.form.addEventListener('submit', (e) => {
    e.preventDefault();
    submit();
  });
  s.el = h(
    'section',
    { class: 'signin', id: 'signin', hidden: true, 'aria-labelledby': 'signin-title' },
    h(
      'div',
      { class: 'signin-card' },
      h('div', { class: 'signin-head' }, h('span', { class: 'signin-mark' }, icon('lock')), h('div', null, h('h1', { id: 'signin-title', text: 'Sign in' }), h('p', { class: 'view-sub', text: 'Staff access is on: choose your account and enter your PIN.' }))),
      s.form,
    ),
  );
  s.chosen = '';
  return s;
}

function accountsOf(config) {
  return config && Array.isArray(config.users) ? config.users.filter((u) => u && typeof u === 'object' && u.id) : [];
}

function choose(id, focusPin = true) {
  const s = session.screen;
  s.chosen = id;
  for (const b of s.accounts.querySelectorAll('.signin-account')) {
    const on = b.dataset.id === id;
    b.setAttribute('aria-checked', String(on));
    b.tabIndex = on ? 0 : -1;
  }
  const user = accountsOf(currentConfig()).find((u) => u.id === id);
  const needsPin = !user || user.hasPin !== false;
  s.pinField.hidden = !needsPin;
  s.pad.hidden = !needsPin;
  s.pinHint.textContent = user ? (needsPin ? `The PIN of ${user.name || user.username}.` : 'This account signs in without a PIN.') : '';
  s.pin.value = '';
  s.alert.hide();
  if (focusPin && needsPin) s.pin.focus({ preventScroll: true });
}

function drawAccounts() {
  const s = session.screen;
  const users = accountsOf(currentConfig());
  s.accounts.replaceChildren(
    ...users.map((u) => {
      const suspended = u.active === false;
      const b = h(
        'button',
        { type: 'button', role: 'radio', class: `signin-account${suspended ? ' is-suspended' : ''}`, 'aria-checked': 'false', dataset: { id: u.id } },
        h('span', { class: 'signin-avatar', 'aria-hidden': 'true', text: (u.name || u.username || '?').trim().charAt(0).toUpperCase() }),
        h('span', { class: 'signin-account-text' }, h('span', { class: 'signin-account-name', text: u.name || u.username || u.id }), h('span', { class: 'signin-account-role', text: suspended ? `${roleName(u)} · suspended` : roleName(u) })),
      );
      b.addEventListener('click', () => choose(u.id));
      return b;
    }),
  );
  // Arrow keys move along the accounts, as in any radio group.
  s.accounts.onkeydown = (e) => {
    const keys = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
    if (!(e.key in keys)) return;
    const all = [...s.accounts.querySelectorAll('.signin-account')];
    const at = all.findIndex((b) => b.dataset.id === s.chosen);
    const next = all[(at + keys[e.key] + all.length) % all.length];
    if (!next) return;
    e.preventDefault();
    choose(next.dataset.id, false);
    next.focus();
  };
  const keep = users.find((u) => u.id === s.chosen) ? s.chosen : users.find((u) => u.id === session.lastUserId) ? session.lastUserId : (users.find((u) => u.active !== false) || users[0] || {}).id || '';
  if (keep) choose(keep, false);
}

async function submit() {
  const s = session.screen;
  if (!s.chosen) {
    s.alert.show('error', 'Choose your account first.');
    return;
  }
  const user = accountsOf(currentConfig()).find((u) => u.id === s.chosen);
  const pin = s.pin.value.trim();
  if (user && user.hasPin !== false && !pin) {
    s.alert.show('error', 'Enter your PIN.');
    s.pin.focus();
    return;
  }
  s.submit.disabled = true;
  s.submit.setAttribute('aria-busy', 'true');
  let reply;
  try {
    reply = await signIn(s.chosen, pin);
  } finally {
    s.submit.disabled = false;
    s.submit.removeAttribute('aria-busy');
  }
  s.pin.value = '';
  if (!reply || !reply.ok) {
    // The engine's own words: wrong PIN, suspended, unknown, or a wait.
    s.alert.show('error', (reply && reply.error) || 'The sign-in did not succeed.');
    if (!s.pinField.hidden) s.pin.focus();
    return;
  }
  session.lastUserId = s.chosen;
  session.ctx.toast(`Signed in as ${(reply.user && (reply.user.name || reply.user.username)) || 'staff'}`);
}

function drawScreen() {
  const s = session.screen;
  const show = signInNeeded();
  const wasHidden = s.el.hidden;
  s.el.hidden = !show;
  if (!show) return;
  // Nothing of the member before stays open over the sign-in.
  for (const d of document.querySelectorAll('dialog[open]')) d.close();
  drawAccounts();
  if (wasHidden) {
    const first = s.accounts.querySelector('[aria-checked="true"]') || s.accounts.querySelector('.signin-account');
    if (!s.pinField.hidden && s.chosen) s.pin.focus({ preventScroll: true });
    else if (first) first.focus({ preventScroll: true });
  }
}

// ---- another device while staff access is off ----------------------------------

function drawNotice() {
  const n = session.notice;
  const info = currentInfo();
  const others = Math.max(0, Number(info && info.otherDevices) || 0);
  const show = !staffAccessOn() && others > 0 && onShopComputer() && !session.noticeDismissed;
  n.el.hidden = !show;
  if (show) n.text.textContent = others === 1 ? 'Another device on the shop network used Tendaro in the last few minutes, and staff access is off: anyone on the network can sell, change settings and export.' : `${others} other devices on the shop network used Tendaro in the last few minutes, and staff access is off: anyone on the network can sell, change settings and export.`;
}

function buildNotice() {
  const n = {};
  n.text = h('span', { class: 'device-notice-text' });
  const go = button('Turn on staff access', { class: 'btn btn--primary btn--small', name: 'turn-on-staff' }, 'users');
  go.addEventListener('click', () => session.ctx.go('staff'));
  const later = button('Not now', { class: 'btn btn--ghost btn--small', name: 'notice-later' });
  later.addEventListener('click', () => {
    session.noticeDismissed = true;
    drawNotice();
  });
  n.el = h('div', { class: 'device-notice', id: 'device-notice', role: 'status', hidden: true }, icon('wifi'), n.text, h('div', { class: 'device-notice-actions' }, go, later));
  return n;
}

// ---- start -----------------------------------------------------------------

function sessionChanged() {
  drawHeader();
  drawScreen();
  drawNotice();
  const config = currentConfig();
  watchIdle(staffAccessOn() && currentUser() ? Number(config && config.autoLockMinutes) || 0 : 0);
}

export function startSession(ctx) {
  session.ctx = ctx;
  session.screen = buildScreen();
  session.notice = buildNotice();
  const main = document.getElementById('main');
  if (main) main.prepend(session.notice.el, session.screen.el);
  on('session', sessionChanged);
  on('info', drawNotice);
  on('lock', () => {
    if (currentUser()) end('lock');
  });
  // The engine does not know this session (the program restarted, or the
  // member was signed out elsewhere): the token goes and the sign-in screen
  // comes back over the screen the member was on, which stays chosen.
  on('signin-needed', async (reply) => {
    if (session.screen && !session.screen.el.hidden) return;
    setToken('');
    await loadConfig();
    if (signInNeeded()) session.screen.alert.show('warn', reply.error || 'Please sign in with your staff account to perform this action.');
    else ctx.toast(reply.error || 'Please sign in with your staff account to perform this action.', 'warn');
  });
  // A refusal is shown as the gate words it, and the member's rights are
  // read again: the owner may have changed them meanwhile.
  on('denied', (reply) => {
    ctx.toast(reply.error || 'This action is restricted by your administrator.', 'error');
    loadConfig();
  });
  start();
  setInterval(() => {
    if (!staffAccessOn() && onShopComputer() && !document.hidden) loadInfo(true);
  }, INFO_EVERY_MS);
}

// At start, with "sign in at start" on, a sign-in kept from before (a
// reload of the page) is ended: whoever is at the counter now signs in.
async function start() {
  const config = await loadConfig();
  if (session.started) return;
  session.started = true;
  if (config && config.ok !== false && config.enabled && config.requireLoginOnStart && currentUser()) await signOut();
}
