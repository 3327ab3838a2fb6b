// The counter's M-Pesa prompt through the shop's own Daraja account: the
// customer's phone is asked for the exact sale total, the engine asks the
// platform every few seconds where the prompt stands, and once it is paid
// the engine records the sale against that payment by itself. The panel
// shows where it stands in plain words and lets the cashier stop watching.
//
// A helper of the counter screen: only counter.js uses it.
import { call, get } from '../api.js';
import { button, clear, h, icon, kes } from '../dom.js';

// How often the engine is asked (it asks the platform at most every 3 s).
export const STK_POLL_MS = 4000;
// The panel stops watching after this long without an answer.
export const STK_GIVE_UP_MS = 3 * 60 * 1000;

const LOOKS = {
  idle: { tone: 'idle', glyph: 'mobile', title: '' },
  sending: { tone: 'wait', glyph: 'clock-o', title: 'Sending the M-Pesa prompt\u2026' },
  pending: { tone: 'wait', glyph: 'clock-o', title: 'Waiting for the customer\u2019s PIN' },
  recorded: { tone: 'ok', glyph: 'check-circle', title: 'Paid \u2014 sale recorded' },
  paid: { tone: 'wait', glyph: 'exclamation-triangle', title: 'Paid \u2014 sale not recorded' },
  failed: { tone: 'stop', glyph: 'times-circle', title: 'Not paid' },
  cancelled: { tone: 'idle', glyph: 'ban', title: 'Stopped watching' },
};

// `sale()` gives {phone, body} for the prompt (body: the sale as /api/sale
// takes it, its M-Pesa part the whole total) or {error, focus}.
// `onRecorded(reply, body)` is called with the engine's reply once the sale
// is recorded.
export function stkPanel({ sale, onRecorded, onStart }) {
  const s = { state: 'idle', watch: null, seq: 0, enabled: false };
  const sendBtn = button('Send M-Pesa prompt', { class: 'btn', name: 'stk-push', title: 'Ask the customer\u2019s phone for the sale total' }, 'paper-plane');
  const stopBtn = button('Stop watching', { class: 'btn', name: 'stk-cancel', hidden: true }, 'times');
  const status = h('div', { class: 'pay-status pay-status--idle', role: 'status', 'aria-live': 'polite', id: 'stk-status', hidden: true });
  const el = h(
    'div',
    { class: 'pay-panel stk-panel', id: 'stk-panel', hidden: true, dataset: { state: 'idle' } },
    h('div', { class: 'form-actions' }, sendBtn, stopBtn),
    h('p', { class: 'hint', text: 'The customer enters the M-Pesa PIN on their phone; the sale is recorded by itself once the payment is confirmed.' }),
    status,
  );
  sendBtn.addEventListener('click', () => send());
  stopBtn.addEventListener('click', () => stop());

  function watching() {
    return s.state === 'sending' || s.state === 'pending';
  }

  function show(state, detail, title) {
    s.state = state;
    el.dataset.state = state;
    const look = LOOKS[state];
    status.className = `pay-status pay-status--${look.tone}`;
    status.hidden = state === 'idle';
    clear(status);
    status.append(
      h('div', { class: 'pay-status-icon' }, icon(look.glyph)),
      h('div', { class: 'pay-status-body' }, h('strong', { class: 'pay-status-title', text: title || look.title }), detail ? h('p', { class: 'pay-status-detail', text: detail }) : null),
    );
    const busy = watching();
    sendBtn.hidden = busy;
    sendBtn.disabled = busy;
    stopBtn.hidden = !busy;
  }

  async function send() {
    if (watching()) return;
    const wanted = sale();
    if (wanted.error) {
      show('failed', wanted.error, 'Prompt not sent');
      if (wanted.focus) wanted.focus.focus();
      return;
    }
    const seq = ++s.seq;
    if (onStart) onStart();
    show('sending', `Asking ${wanted.phone} for ${kes(wanted.body.mpesaKES)}.`);
    const reply = await call('/api/mpesa/stk/push', { phone: wanted.phone, sale: wanted.body });
    if (seq !== s.seq) return;
    if (!reply.ok || !reply.id) {
      show('failed', reply.error || 'The prompt was not accepted.', 'Prompt not sent');
      return;
    }
    s.watch = { id: reply.id, body: wanted.body, started: Date.now(), timer: null };
    show('pending', reply.message);
    schedule(s.watch);
  }

  function schedule(w) {
    w.timer = setTimeout(() => check(w), STK_POLL_MS);
  }

  async function check(w) {
    if (w !== s.watch) return;
    const reply = await get(`/api/mpesa/stk/status?id=${encodeURIComponent(w.id)}`);
    if (w !== s.watch) return;
    if (reply.offline) {
      show('pending', `${reply.error} Still watching.`);
      schedule(w);
      return;
    }
    if (!reply.ok) {
      s.watch = null;
      show('failed', reply.error || 'The prompt could not be checked.');
      return;
    }
    if (reply.state === 'pending') {
      if (Date.now() - w.started > STK_GIVE_UP_MS) {
        await stop();
        show('cancelled', 'No answer came within 3 minutes. A payment the customer still makes reaches Waiting M-Pesa payments.');
        return;
      }
      show('pending', reply.message);
      schedule(w);
      return;
    }
    s.watch = null;
    show(LOOKS[reply.state] ? reply.state : 'failed', reply.message);
    if (reply.state === 'recorded') onRecorded(reply, w.body);
  }

  async function stop() {
    const w = s.watch;
    s.seq += 1;
    s.watch = null;
    if (w && w.timer) clearTimeout(w.timer);
    if (!w) {
      show('cancelled', 'The prompt was stopped before it was sent.');
      return;
    }
    const reply = await call('/api/mpesa/stk/cancel', { id: w.id });
    show(LOOKS[reply.state] ? reply.state : 'cancelled', reply.message || reply.error || '');
    if (reply.state === 'recorded') onRecorded(reply, w.body);
  }

  // Shown only when the owner has turned Daraja on.
  async function refreshEnabled() {
    const reply = await get('/api/mpesa/daraja/status');
    s.enabled = !!(reply.ok && (reply.mode === 'sandbox' || reply.mode === 'production'));
    return s.enabled;
  }

  return {
    el,
    watching,
    refreshEnabled,
    enabled: () => s.enabled,
    stop,
    // Back to a fresh panel (a new sale): any watch stops.
    reset() {
      if (watching()) stop();
      else show('idle', '');
    },
  };
}
