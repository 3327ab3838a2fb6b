// The counter's payment request: an M-Pesa prompt sent to the customer's
// phone through the shop's Paystack account (or Paystack's checkout page
// when there is no phone), or a PayPal checkout in US dollars. After the
// request the panel asks the engine every few seconds whether the payment
// has come in, shows where it stands (waiting, paid, failed) and can stop
// watching; once it is paid the counter records the sale with the payment's
// reference in its note.
//
// A helper of the counter screen: only counter.js uses it.
import { suiteCall } from '/orvane-shell.js';
import { button, clear, field, h, icon, input, kes, parseAmount } from '../dom.js';
import { copyText } from '../print.js';

// How often the engine is asked, and for how long before the panel gives up.
export const POLL_MS = 2500;
export const GIVE_UP_MS = 10 * 60 * 1000;

// The payment mode each provider's sales are recorded under.
export const PROVIDERS = {
  paystack: { mode: 'Paystack M-Pesa', label: 'M-Pesa prompt (Paystack)', glyph: 'mobile', start: 'Send M-Pesa prompt' },
  paypal: { mode: 'PayPal', label: 'PayPal checkout (USD)', glyph: 'paypal', start: 'Open PayPal checkout' },
};

// Status words that end a payment without the money: Paystack's failed and
// reversed charges, PayPal's voided order. Anything else not paid is still
// on its way ("pending", "ongoing", "send_otp", "abandoned" for a checkout
// page not yet used, PayPal's "created", "approved" ...).
const FAILED_WORDS = new Set(['failed', 'reversed', 'voided']);

const LOOKS = {
  idle: { tone: 'idle', glyph: 'paper-plane', title: 'Ready to request the payment' },
  starting: { tone: 'wait', glyph: 'clock-o', title: 'Sending the request\u2026' },
  waiting: { tone: 'wait', glyph: 'clock-o', title: 'Waiting for the customer to pay' },
  paid: { tone: 'ok', glyph: 'check-circle', title: 'Paid' },
  recorded: { tone: 'ok', glyph: 'check-circle', title: 'Paid \u2014 sale recorded' },
  failed: { tone: 'stop', glyph: 'times-circle', title: 'Not paid' },
  cancelled: { tone: 'idle', glyph: 'ban', title: 'Stopped watching' },
};

// Only a web address is ever opened or linked.
export function safeLink(address) {
  try {
    const url = new URL(String(address || ''));
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : '';
  } catch {
    return '';
  }
}

// `sale()` gives the sale as it stands: {amountKES, phone, email,
// description}. `onPaid(payment)` records it and resolves to the engine's
// reply ({ok, saleNo} or {ok: false, error}); payment is {provider, mode,
// reference, requestedKES, paidKES, note}.
export function paymentPanel({ sale, onPaid, onStart }) {
  const p = { provider: 'paystack', state: 'idle', seq: 0, watch: null, payment: null, recording: false };

  const radios = Object.entries(PROVIDERS).map(([id, look]) => {
    const radio = h('input', { type: 'radio', name: 'pay-provider', value: id, checked: id === 'paystack' });
    radio.addEventListener('change', () => {
      if (radio.checked) chooseProvider(id);
    });
    return h('label', { class: 'pay-choice' }, radio, icon(look.glyph), h('span', { text: look.label }));
  });
  const usd = input({ name: 'paypal-usd', inputmode: 'decimal', class: 'num', placeholder: '0.00' });
  const usdRow = h('div', { class: 'pay-usd', hidden: true }, field('PayPal amount (USD)', usd, 'PayPal charges in US dollars: type the dollar price of the sale.'));
  const target = h('p', { class: 'hint pay-target' });
  const startBtn = button(PROVIDERS.paystack.start, { class: 'btn btn--primary', name: 'request-payment' }, 'paper-plane');
  const cancelBtn = button('Stop watching', { class: 'btn', name: 'cancel-payment', hidden: true }, 'times');
  const recordBtn = button('Record paid sale', { class: 'btn btn--primary', name: 'record-paid', hidden: true }, 'check');
  const status = h('div', { class: 'pay-status pay-status--idle', role: 'status', 'aria-live': 'polite', id: 'pay-status' });

  const el = h(
    'div',
    { class: 'pay-panel', id: 'pay-panel', hidden: true, dataset: { state: 'idle' } },
    h('fieldset', { class: 'pay-providers' }, h('legend', { text: 'Ask the customer to pay by' }), radios),
    usdRow,
    target,
    h('div', { class: 'form-actions' }, startBtn, recordBtn, cancelBtn),
    status,
  );

  startBtn.addEventListener('click', () => start());
  cancelBtn.addEventListener('click', () => cancel());
  recordBtn.addEventListener('click', () => recordPaid());

  function chooseProvider(id) {
    if (p.provider === id) return;
    if (watching()) cancel();
    p.provider = id;
    usdRow.hidden = id !== 'paypal';
    startBtn.querySelector('span').textContent = PROVIDERS[id].start;
    refreshTarget();
  }

  // Where the request goes, said before it is sent.
  function refreshTarget() {
    const s = sale();
    if (p.provider === 'paypal') {
      target.textContent = `The PayPal checkout opens in a new tab for the customer to pay${s.amountKES > 0 ? ` the dollar price of ${kes(s.amountKES)}` : ''}.`;
    } else if (s.phone) {
      target.textContent = `The M-Pesa prompt goes to ${s.phone}${s.amountKES > 0 ? ` for ${kes(s.amountKES)}` : ''}.`;
    } else {
      target.textContent = 'No customer phone: Paystack makes a checkout page to share with the customer instead of a prompt.';
    }
  }

  function watching() {
    return p.state === 'starting' || p.state === 'waiting';
  }

  function show(state, detail, extra = {}) {
    p.state = state;
    el.dataset.state = state;
    const look = LOOKS[state];
    status.className = `pay-status pay-status--${extra.tone || look.tone}`;
    // Before a request the button says it all.
    status.hidden = state === 'idle';
    clear(status);
    const lines = [];
    if (extra.reference) lines.push(h('div', { class: 'pay-ref' }, 'Reference ', h('strong', { class: 'mono', text: extra.reference })));
    if (extra.link) {
      // The customer pays on the page: opened here, or its address sent to them.
      const copied = h('span', { class: 'pay-copied', 'aria-live': 'polite' });
      const copy = button('Copy the address', { class: 'btn btn--small', dataset: { action: 'copy-checkout' } }, 'clipboard');
      copy.addEventListener('click', async () => {
        copied.textContent = (await copyText(extra.link)) ? 'Copied: send it to the customer.' : 'The browser refused the copy.';
      });
      lines.push(
        h(
          'div',
          { class: 'pay-link-row' },
          h('a', { class: 'btn btn--small', href: extra.link, target: '_blank', rel: 'noopener noreferrer', dataset: { action: 'open-checkout' } }, icon('external-link'), h('span', { text: 'Open the checkout page' })),
          copy,
          copied,
        ),
      );
    }
    status.append(
      h('div', { class: 'pay-status-icon' }, icon(look.glyph)),
      h('div', { class: 'pay-status-body' }, h('strong', { class: 'pay-status-title', text: extra.title || look.title }), detail ? h('p', { class: 'pay-status-detail', text: detail }) : null, lines),
    );
    const busy = watching();
    // Where the request goes matters only before it is sent.
    target.hidden = busy || state === 'paid';
    startBtn.hidden = busy || state === 'paid';
    startBtn.disabled = busy;
    cancelBtn.hidden = !busy;
    recordBtn.hidden = state !== 'paid';
    for (const r of el.querySelectorAll('input[name=pay-provider]')) r.disabled = busy;
    usd.readOnly = busy;
  }

  async function start() {
    if (watching() || p.state === 'paid') return;
    const s = sale();
    const amountKES = Math.round((Number(s.amountKES) || 0) * 100) / 100;
    if (!(amountKES > 0)) {
      show('failed', 'Enter the sale amount first: the request is for the sale\u2019s amount.', { title: 'Nothing to request' });
      return;
    }
    const provider = p.provider;
    const amountUsd = parseAmount(usd.value);
    if (provider === 'paypal' && !(amountUsd > 0)) {
      show('failed', 'Type the PayPal amount in US dollars.', { title: 'Nothing to request' });
      usd.focus();
      return;
    }
    const seq = ++p.seq;
    p.payment = null;
    if (onStart) onStart();
    show('starting', provider === 'paypal' ? `Creating a PayPal checkout for USD ${amountUsd.toFixed(2)}.` : `Asking Paystack to prompt the customer for ${kes(amountKES)}.`);
    const reply =
      provider === 'paypal'
        ? await suiteCall('POST', '/api/orvane/customer-paypal/create', { amountUsd, description: s.description, openBrowser: false })
        : await suiteCall('POST', '/api/orvane/customer-paystack/charge', { amount: amountKES, phone: s.phone, email: s.email, description: s.description });
    if (seq !== p.seq) return;
    if (!reply.ok) {
      show('failed', reply.error || 'The payment request was not accepted.', { title: 'Request not sent' });
      return;
    }
    const reference = String((provider === 'paypal' ? reply.orderId : reply.reference) || '');
    const link = safeLink(provider === 'paypal' ? reply.approve_url : reply.authorization_url);
    if (!reference) {
      show('failed', 'The engine gave no payment reference to watch.', { title: 'Request not sent' });
      return;
    }
    // The PayPal page opens for the customer; a blocked pop-up leaves the link.
    if (provider === 'paypal' && link) window.open(link, '_blank', 'noopener');
    p.watch = { seq, provider, reference, link, amountKES, amountUsd, started: Date.now(), timer: null, message: reply.message || '' };
    show('waiting', reply.message || 'Watching for the payment\u2026', { reference, link });
    schedule();
  }

  function schedule() {
    const w = p.watch;
    if (w) w.timer = setTimeout(() => check(w), POLL_MS);
  }

  async function check(w) {
    if (w !== p.watch || w.seq !== p.seq) return;
    const path =
      w.provider === 'paypal'
        ? `/api/orvane/customer-paypal/verify?orderId=${encodeURIComponent(w.reference)}`
        : `/api/orvane/customer-paystack/verify?reference=${encodeURIComponent(w.reference)}`;
    const reply = await suiteCall('GET', path, null, 30000);
    if (w !== p.watch || w.seq !== p.seq) return;
    const extra = { reference: w.reference, link: w.link };
    if (reply.offline) {
      show('waiting', `${reply.error} Still watching.`, extra);
      schedule();
      return;
    }
    if (!reply.ok) {
      p.watch = null;
      show('failed', reply.error || 'The payment could not be checked.', extra);
      return;
    }
    const word = String(reply.status || 'pending').toLowerCase();
    const said = reply.gateway_response ? ` \u2014 ${reply.gateway_response}` : '';
    if (reply.paid === true) {
      p.watch = null;
      paid(w, reply);
      return;
    }
    if (FAILED_WORDS.has(word)) {
      p.watch = null;
      show('failed', `The payment ${word}${said}. Nothing was recorded; ask the customer to pay another way or send a new request.`, extra);
      return;
    }
    if (Date.now() - w.started > GIVE_UP_MS) {
      p.watch = null;
      show('failed', `No payment came in within ${Math.round(GIVE_UP_MS / 60000)} minutes (last status: ${word}). If the customer says they paid, check the provider\u2019s records before selling.`, extra);
      return;
    }
    show('waiting', `${w.message ? `${w.message} ` : ''}Status: ${word}${said}.`, extra);
    schedule();
  }

  async function paid(w, reply) {
    const paidKES = w.provider === 'paystack' ? Number(reply.amount) || 0 : 0;
    const note = w.provider === 'paypal' ? `PayPal order ${w.reference} (USD ${w.amountUsd.toFixed(2)})` : `Paystack M-Pesa ref ${w.reference}`;
    p.payment = { provider: w.provider, mode: PROVIDERS[w.provider].mode, reference: w.reference, requestedKES: w.amountKES, paidKES, note };
    show('paid', 'Recording the sale\u2026', { reference: w.reference });
    await recordPaid();
  }

  // Records the paid sale (again, after a refusal the cashier has mended).
  async function recordPaid() {
    const payment = p.payment;
    if (!payment || p.recording) return;
    p.recording = true;
    recordBtn.disabled = true;
    let reply;
    try {
      reply = (await onPaid(payment)) || { ok: false, error: 'The sale was not recorded.' };
    } finally {
      p.recording = false;
      recordBtn.disabled = false;
    }
    if (payment !== p.payment) return;
    if (reply.ok) {
      p.payment = null;
      show('recorded', `Receipt ${reply.saleNo} \u00b7 ${reply.totalFormatted || kes(payment.paidKES || payment.requestedKES)}. The reference is in the receipt\u2019s note.`, { reference: payment.reference });
    } else {
      const why = reply.error || 'The engine refused it.';
      const next = /Record paid sale/.test(why) ? '' : ' Mend the sale, then press Record paid sale.';
      show('paid', `The money came in; the sale is not recorded yet. ${why}${next}`, { reference: payment.reference, title: 'Paid \u2014 sale not recorded', tone: 'wait' });
    }
  }

  function cancel() {
    const w = p.watch;
    p.seq += 1;
    if (w && w.timer) clearTimeout(w.timer);
    p.watch = null;
    const ref = w ? w.reference : '';
    show(
      'cancelled',
      ref
        ? 'A payment the customer makes after this is not recorded here: check the provider\u2019s records before selling.'
        : 'The request was stopped before it was sent or answered.',
      ref ? { reference: ref } : {},
    );
  }

  // Back to a fresh panel: any watch stops, a paid sale not yet recorded is
  // kept (money has moved) until it is recorded.
  function reset() {
    if (watching()) cancel();
    if (p.state === 'paid') return;
    usd.value = '';
    show('idle', '');
    refreshTarget();
  }

  show('idle', '');
  refreshTarget();

  return {
    el,
    watching,
    // The paid payment that is not recorded yet, if any.
    paid: () => p.payment,
    mode: () => PROVIDERS[p.provider].mode,
    start,
    cancel,
    recordPaid,
    reset,
    refresh: refreshTarget,
    focus: () => (startBtn.hidden ? recordBtn : startBtn).focus(),
  };
}
