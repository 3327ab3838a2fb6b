// Talks to the local engine. Every call resolves to the engine's reply
// object; a network failure or a reply that is not JSON becomes
// {ok: false, error: ...} so views handle one shape only. This device's
// pairing token and the signed-in staff member's session go with every call
// (headers), and the gate's refusals are passed to the shell (which asks
// for pairing or a sign-in, or shows the refusal).
import { deviceHeaders } from './pairing.js';
import { emit, noteReply, withSession } from '/orvane-shell.js';

export const OFFLINE_MESSAGE = 'Cannot reach the Tendaro engine. Check that the program is running, then try again.';
export const TIMEOUT_MESSAGE = 'The Tendaro engine did not answer in time. Check that the program is running, then try again.';

// How long a reply may take. The state is small and asked for every few
// seconds: a state that does not come within this time counts as offline.
// Actions may take longer (a large import or export).
export const timeouts = { stateMs: 8000, callMs: 60000 };

export async function getState() {
  const response = await fetch('/api/state', { cache: 'no-store', headers: withSession({ Accept: 'application/json', ...deviceHeaders() }), signal: AbortSignal.timeout(timeouts.stateMs) });
  if (response.status === 403) {
    // A device the shop does not know is asked to pair.
    const reply = await response.json().catch(() => null);
    if (reply && reply.pairingRequired) noteReply(reply);
  }
  if (!response.ok) throw new Error(`State request failed (${response.status})`);
  return response.json();
}

// A write or a read with members: POST with a JSON object.
// A write that succeeded is announced to the shell's listeners as "posted"
// ({path, body, reply}): the cash drawer opens on a cash sale that way.
export async function call(path, body = {}) {
  const reply = await send(path, {
    method: 'POST',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  if (reply.ok) emit('posted', { path, body: body ?? {}, reply });
  return reply;
}

// A read that takes no members.
export async function get(path) {
  return send(path, { method: 'GET', cache: 'no-store', headers: { Accept: 'application/json' } });
}

async function send(path, init) {
  let response;
  let reply;
  const signal = AbortSignal.timeout(timeouts.callMs);
  try {
    response = await fetch(path, { ...init, headers: withSession({ ...init.headers, ...deviceHeaders() }), signal });
  } catch (e) {
    return { ok: false, error: isTimeout(e) ? TIMEOUT_MESSAGE : OFFLINE_MESSAGE, offline: true };
  }
  try {
    reply = await response.json();
  } catch (e) {
    if (isTimeout(e)) return { ok: false, error: TIMEOUT_MESSAGE, offline: true };
    return { ok: false, error: `The engine answered ${response.status} without a readable reply.` };
  }
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) {
    return { ok: false, error: 'The engine sent an unexpected reply.' };
  }
  if (!('ok' in reply)) reply.ok = response.ok;
  if (reply.ok === false && !reply.error && response.status !== 200) {
    reply.error = `The engine refused the request (${response.status}).`;
  }
  return noteReply(reply);
}

function isTimeout(e) {
  return e && (e.name === 'TimeoutError' || e.name === 'AbortError');
}
