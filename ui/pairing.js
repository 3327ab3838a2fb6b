// Pairing this device with the shop computer. A phone or tablet the shop
// does not know yet is shown a six-digit code and waits while the owner
// approves it at the shop computer; the token it then receives is kept in
// this browser and goes with every request (a header, and a cookie for
// downloads and printed pages). On the shop computer, devices waiting to
// be paired are announced wherever the owner is.
import { button, h, icon } from './dom.js';
import { onShopComputer } from './session.js';
import { emit, on, suiteCall } from '/orvane-shell.js';

const TOKEN_KEY = 'tendaro.deviceToken';
const COOKIE = 'tendaro_device';
const POLL_MS = 2000;
const PENDING_EVERY_MS = 5000;
// The cookie lasts as long as the pairing may (the owner revokes it).
const COOKIE_SECONDS = 10 * 365 * 24 * 3600;

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// ---- this device's token ---------------------------------------------------

export function deviceToken() {
  const s = storage();
  return (s && s.getItem(TOKEN_KEY)) || '';
}

// The headers a request carries for this device ({} when it is not paired).
export function deviceHeaders() {
  const t = deviceToken();
  return t ? { 'X-Tendaro-Device': t } : {};
}

function setCookie(value) {
  const secure = location.protocol === 'https:' ? '; Secure' : '';
  document.cookie = value
    ? `${COOKIE}=${encodeURIComponent(value)}; Path=/; Max-Age=${COOKIE_SECONDS}; SameSite=Strict${secure}`
    : `${COOKIE}=; Path=/; Max-Age=0; SameSite=Strict${secure}`;
}

export function storeDeviceToken(token) {
  const s = storage();
  if (s) {
    if (token) s.setItem(TOKEN_KEY, token);
    else s.removeItem(TOKEN_KEY);
  }
  setCookie(token);
}

// ---- waiting devices, seen from the shop computer ---------------------------

const waiting = { list: [], seen: new Set() };

export function waitingRequests() {
  return waiting.list;
}

// Asks for the devices waiting to be paired; a new one is announced once.
export async function refreshWaiting(ctx) {
  // Only the owner approves devices: another member's screen does not ask
  // (the engine would refuse it).
  if (!onShopComputer() || (ctx && ctx.can && !ctx.can('canManageUsers'))) return waiting.list;
  const reply = await suiteCall('GET', '/api/orvane/pairing/pending', null, 15000);
  if (!reply.ok || !Array.isArray(reply.requests)) return waiting.list;
  waiting.list = reply.requests;
  for (const r of waiting.list) {
    if (waiting.seen.has(r.requestId)) continue;
    waiting.seen.add(r.requestId);
    if (ctx) ctx.toast(`A device at ${r.address} asks to be paired (code ${r.code}). Approve it under Paired devices.`, 'warn');
  }
  emit('pairing-waiting', waiting.list);
  return waiting.list;
}

// ---- the pairing screen ------------------------------------------------------

const screen = { el: null, code: null, spoken: null, status: null, again: null, request: null, timer: null, shown: false };

function buildScreen() {
  // The digits large, and read one by one to a screen reader.
  screen.code = h('span', { id: 'pairing-code', 'aria-hidden': 'true' });
  screen.spoken = h('span', { class: 'sr-only' });
  screen.status = h('p', { class: 'pairing-status', id: 'pairing-status', role: 'status', 'aria-live': 'polite' });
  screen.again = button('Ask again', { class: 'btn btn--primary', name: 'pairing-again', hidden: true }, 'refresh');
  screen.again.addEventListener('click', () => ask());
  screen.el = h(
    'section',
    { class: 'signin pairing', id: 'pairing', hidden: true, 'aria-labelledby': 'pairing-title' },
    h(
      'div',
      { class: 'signin-card' },
      h(
        'div',
        { class: 'signin-head' },
        h('span', { class: 'signin-mark' }, icon('mobile')),
        h('div', null, h('h1', { id: 'pairing-title', text: 'Pair this device' }), h('p', { class: 'view-sub', text: 'This device is not paired with the shop computer yet.' })),
      ),
      h('p', { class: 'pairing-label', text: 'Pairing code' }),
      h('p', { class: 'pairing-code' }, screen.code, screen.spoken),
      screen.status,
      h('p', { class: 'hint', text: 'On the shop computer, open Paired devices, check that the code there is the same, give this device a name and approve it.' }),
      screen.again,
    ),
  );
  const main = document.getElementById('main');
  if (main) main.prepend(screen.el);
  else document.body.append(screen.el);
}

function showCode(code) {
  screen.code.textContent = code || '······';
  screen.spoken.textContent = code ? String(code).split('').join(' ') : 'none yet';
}

function say(text) {
  screen.status.textContent = text;
}

async function ask() {
  clearTimeout(screen.timer);
  screen.again.hidden = true;
  showCode('');
  say('Asking the shop computer…');
  const reply = await suiteCall('POST', '/api/orvane/pairing/request', {});
  if (!reply.ok) {
    say(reply.error || 'The shop computer did not answer. Try again.');
    screen.again.hidden = false;
    return;
  }
  screen.request = { requestId: reply.requestId, pollKey: reply.pollKey };
  showCode(reply.code);
  say('Waiting for the owner to approve this device on the shop computer');
  screen.timer = setTimeout(poll, POLL_MS);
}

async function poll() {
  const request = screen.request;
  if (!request) return;
  const reply = await suiteCall('POST', '/api/orvane/pairing/poll', request);
  if (screen.request !== request) return;
  const status = reply.ok ? reply.status : 'offline';
  if (status === 'approved' && reply.deviceToken) {
    storeDeviceToken(reply.deviceToken);
    say('Approved. Opening the counter…');
    location.reload();
    return;
  }
  if (status === 'refused' || status === 'expired') {
    screen.request = null;
    showCode('');
    say(status === 'refused' ? 'The owner refused this device.' : 'The code has expired.');
    screen.again.hidden = false;
    return;
  }
  screen.timer = setTimeout(poll, POLL_MS);
}

// Shows the pairing screen instead of the counter (once a page).
export function showPairing() {
  if (screen.shown) return;
  screen.shown = true;
  // A token the shop no longer knows (revoked) is dropped.
  storeDeviceToken('');
  if (!screen.el) buildScreen();
  for (const d of document.querySelectorAll('dialog[open]')) d.close();
  document.body.classList.add('is-pairing');
  screen.el.hidden = false;
  ask();
}

export function startPairing(ctx) {
  // The cookie follows the stored token (a cleared cookie is set again).
  const t = deviceToken();
  if (t) setCookie(t);
  on('pairing-needed', () => showPairing());
  if (onShopComputer()) {
    refreshWaiting(ctx);
    setInterval(() => {
      if (!document.hidden) refreshWaiting(ctx);
    }, PENDING_EVERY_MS);
  }
}
