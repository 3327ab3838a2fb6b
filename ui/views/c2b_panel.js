// M-Pesa C2B callback panel of the settings view: the address at which the
// payment platform can push each confirmation to this program, and plainly
// what it takes. The engine gives it on "/api/c2b-callback-url" to the shop
// computer only, because it carries the shop's callback key; the owner can
// replace that key there ("/api/c2b-callback-url/rotate") when the old one
// may have been seen, and must then register the new address.
import { call, get } from '../api.js';
import { busy, toast } from '../components.js';
import { button, clear, h, icon } from '../dom.js';
import { copyText } from '../print.js';

// What the owner needs to know before registering anything.
function explanation() {
  return h(
    'div',
    { class: 'c2b-explain' },
    h('p', {
      class: 'card-note',
      text: 'M-Pesa can send every payment to this program the moment it reaches your till or paybill. For that, the payment platform must reach this computer from the internet.',
    }),
    h(
      'ul',
      { class: 'c2b-points' },
      h('li', { text: 'The address below is this computer\u2019s address on the shop\u2019s own network: it works only inside the shop. Registered as it is, M-Pesa cannot reach it.' }),
      h('li', {
        text: 'With an address reachable from the internet (a fixed public address or a tunnel that forwards to this computer, set up by your internet provider or technician), register that address with the same path and key below as the Confirmation URL of your till or paybill.',
      }),
      h('li', {
        text: 'Without one, nothing is lost: import the M-Pesa statement in M-Pesa inbox \u2192 Import, or type each confirmation there by hand. Waiting sales are verified as their codes arrive.',
      }),
    ),
  );
}

export function c2bPanel() {
  const body = h('div', { class: 'c2b-body' });
  const reload = button('Show again', { class: 'btn btn--ghost btn--small' }, 'refresh');
  const el = h(
    'section',
    { class: 'card c2b-panel', id: 'c2b-panel' },
    h('h2', { class: 'card-title' }, icon('plug'), h('span', { text: 'M-Pesa C2B: payments pushed to the counter' })),
    explanation(),
    body,
  );
  let loading = false;

  const show = (reply) => {
    clear(body);
    if (!reply.ok || typeof reply.url !== 'string' || !reply.url) {
      const unknown = reply.error === 'Unknown request.';
      body.append(
        h('div', { class: 'c2b-url is-empty', text: unknown ? 'Not available in this version of the engine.' : reply.error || 'Not available.' }),
        h('div', { class: 'form-actions c2b-actions' }, reload),
      );
      return;
    }
    const copy = button('Copy', { class: 'btn btn--small', name: 'copy-callback' }, 'clipboard');
    copy.addEventListener('click', async () => toast((await copyText(reply.url)) ? 'Callback address copied.' : 'Copy was refused by the browser.', 'ok'));
    const rotate = button('New key', { class: 'btn btn--ghost btn--small', name: 'rotate-callback-key' }, 'key');
    rotate.addEventListener('click', () => busy(rotate, rotateKey));
    body.append(
      h('div', { class: 'label', text: 'Callback address inside the shop (path and key to keep)' }),
      h('code', { class: 'c2b-url', id: 'c2b-url', text: reply.url }),
      h('p', { class: 'hint', text: 'Keep it private: it carries the shop\u2019s callback key.' }),
      reply.message ? h('p', { class: 'card-note c2b-rotated', role: 'status', text: reply.message }) : null,
      h('div', { class: 'form-actions c2b-actions' }, copy, rotate, reload),
    );
  };

  // A new key stops the old address at once: M-Pesa must be given the new one.
  const rotateKey = async () => {
    const sure = window.confirm('Make a new callback key? The address registered with M-Pesa stops working at once, until you register the new one.');
    if (!sure) return;
    const reply = await call('/api/c2b-callback-url/rotate');
    if (!reply.ok) {
      toast(reply.error || 'The key could not be replaced.', 'error');
      return;
    }
    show(reply);
    toast('New callback key made. Register the new address with M-Pesa.', 'ok');
  };

  el.load = async () => {
    if (loading) return;
    loading = true;
    try {
      show(await get('/api/c2b-callback-url'));
    } finally {
      loading = false;
    }
  };
  reload.addEventListener('click', () => el.load());
  return el;
}
