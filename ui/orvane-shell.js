// The suite shell's small helpers, shared by every suite screen: the staff
// session token carried on each request, the suite's info reply (loaded
// once and refreshed), the staff configuration of the signed-in user, and a
// little event bus the screens listen on. Served as "/orvane-shell.js".
//
// The token travels in the "X-Tendaro-Session" header of every request
// (and as "_orv_tok" in the query of a link, which cannot carry a header);
// it lives in the tab's session storage, so a reload keeps the sign-in and
// closing the tab ends it.

const TOKEN_KEY = 'orvane.staffToken';
const listeners = new Map();

let memoryToken = '';
let info = null;
let infoPromise = null;
let config = null;

function storage() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

// ---- events --------------------------------------------------------------

// Events: "info" (the info reply changed), "session" (sign-in, sign-out or a
// new staff configuration), "pairing-needed" (this device is not paired
// with the shop computer), "signin-needed" (the gate asked for a sign-in),
// "denied" (the gate refused the signed-in user), "lock" (the idle time ran
// out).
export function on(event, fn) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => listeners.get(event).delete(fn);
}

export function emit(event, data) {
  for (const fn of listeners.get(event) || []) {
    try {
      fn(data);
    } catch (e) {
      console.error(`A listener of "${event}" failed`, e);
    }
  }
}

// ---- the session token -----------------------------------------------------

export function token() {
  const s = storage();
  const stored = s ? s.getItem(TOKEN_KEY) : null;
  return (stored ?? memoryToken) || '';
}

export function setToken(value) {
  memoryToken = String(value || '');
  const s = storage();
  if (s) {
    if (memoryToken) s.setItem(TOKEN_KEY, memoryToken);
    else s.removeItem(TOKEN_KEY);
  }
}

// Request headers with the session added (a copy).
export function withSession(headers = {}) {
  const t = token();
  return t ? { ...headers, 'X-Tendaro-Session': t } : { ...headers };
}

// A path with the token added to its query, for a link the browser follows
// itself (a download).
export function withTokenQuery(path) {
  const t = token();
  if (!t) return path;
  return `${path}${path.includes('?') ? '&' : '?'}_orv_tok=${encodeURIComponent(t)}`;
}

// Looks at a reply for the gate's answers and tells the listeners.
export function noteReply(reply) {
  if (!reply || typeof reply !== 'object') return reply;
  if (reply.pairingRequired) emit('pairing-needed', reply);
  else if (reply.rbacRequired) emit('signin-needed', reply);
  else if (reply.rbacDenied) emit('denied', reply);
  return reply;
}

// ---- requests ----------------------------------------------------------------

async function readJson(response) {
  let reply;
  try {
    reply = await response.json();
  } catch {
    return { ok: false, error: `The engine answered ${response.status} without a readable reply.` };
  }
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return { ok: false, error: 'The engine sent an unexpected reply.' };
  if (!('ok' in reply)) reply.ok = response.ok;
  if (reply.ok === false && !reply.error && response.status !== 200) reply.error = `The engine refused the request (${response.status}).`;
  return reply;
}

// GET or POST to a suite route with the token; always resolves to an object.
export async function suiteCall(method, path, body, timeoutMs = 60000) {
  const init = { method, cache: 'no-store', headers: withSession({ Accept: 'application/json' }), signal: AbortSignal.timeout(timeoutMs) };
  const target = path;
  if (method !== 'GET' && method !== 'DELETE') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body && typeof body === 'object' && !Array.isArray(body) ? body : {});
  }
  let response;
  try {
    response = await fetch(target, init);
  } catch (e) {
    const late = e && (e.name === 'TimeoutError' || e.name === 'AbortError');
    return { ok: false, offline: true, error: late ? 'The engine did not answer in time. Check that the program is running, then try again.' : 'Cannot reach the engine. Check that the program is running, then try again.' };
  }
  return noteReply(await readJson(response));
}

// ---- the info reply --------------------------------------------------------------

export function currentInfo() {
  return info;
}

// Loads the info reply; `fresh` asks again even when one is held.
export function loadInfo(fresh = false) {
  if (info && !fresh) return Promise.resolve(info);
  if (infoPromise) return infoPromise;
  infoPromise = (async () => {
    try {
      const reply = await suiteCall('GET', '/api/orvane/info', null, 15000);
      if (reply && reply.ok !== false) {
        info = reply;
        emit('info', info);
      }
      return info;
    } finally {
      infoPromise = null;
    }
  })();
  return infoPromise;
}

export function notifications() {
  return info && Array.isArray(info.notifications) ? info.notifications : [];
}

// ---- staff configuration and session ----------------------------------------------

export function currentConfig() {
  return config;
}

export function currentUser() {
  return config && config.currentUser && typeof config.currentUser === 'object' ? config.currentUser : null;
}

export function staffAccessOn() {
  return !!(config && config.enabled);
}

// Takes a configuration reply (from the config route, a sign-in or a save).
export function acceptConfig(reply) {
  if (!reply || reply.ok === false) return config;
  config = reply;
  if (typeof reply.token === 'string' && reply.token) setToken(reply.token);
  emit('session', config);
  return config;
}

export async function loadConfig() {
  const reply = await suiteCall('GET', '/api/orvane/rbac/config', null, 15000);
  if (reply && reply.ok !== false) {
    // A token the engine no longer knows (the program restarted) is dropped.
    if (reply.enabled && !reply.currentUser && token()) setToken('');
    acceptConfig(reply);
  }
  return reply;
}

export async function signIn(identifier, pin) {
  const reply = await suiteCall('POST', '/api/orvane/rbac/login', { userId: identifier, pin });
  if (reply.ok && reply.token) {
    setToken(reply.token);
    acceptConfig(reply.config && typeof reply.config === 'object' ? { ok: true, ...reply.config, token: reply.token } : null);
  }
  return reply;
}

export async function signOut() {
  const t = token();
  setToken('');
  const reply = await suiteCall('POST', '/api/orvane/rbac/logout', { token: t });
  await loadConfig();
  return reply;
}

// ---- idle lock ---------------------------------------------------------------------

let idleTimer = null;
let idleMinutes = 0;
let idleWatching = false;

function armIdle() {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  if (idleMinutes > 0 && staffAccessOn() && currentUser() && token()) {
    idleTimer = setTimeout(() => emit('lock', { minutes: idleMinutes }), idleMinutes * 60000);
  }
}

// Locks after `minutes` without a key, click or touch (0 turns it off).
export function watchIdle(minutes) {
  idleMinutes = Math.max(0, Number(minutes) || 0);
  if (!idleWatching) {
    idleWatching = true;
    for (const type of ['pointerdown', 'keydown', 'wheel', 'touchstart']) window.addEventListener(type, armIdle, { passive: true, capture: true });
  }
  armIdle();
}
