// M-Pesa C2B callback panel of the settings view: the callback URL the owner
// registers with M-Pesa (as the Confirmation URL) so that confirmations
// arrive by themselves. The engine gives it on "/api/c2b-callback-url" to
// the shop computer only, because it carries the shop's callback key.
import { get } from '../api.js';
import { toast } from '../components.js';
import { button, clear, h, icon } from '../dom.js';
import { copyText } from '../print.js';

export function c2bPanel() {
  const body = h('div', { class: 'c2b-body' });
  const reload = button('Show again', { class: 'btn btn--ghost btn--small' }, 'refresh');
  const el = h(
    'section',
    { class: 'card c2b-panel', id: 'c2b-panel' },
    h('h2', { class: 'card-title' }, icon('plug'), h('span', { text: 'M-Pesa C2B: the callback URL to register' })),
    body,
  );
  let loading = false;

  const show = (reply) => {
    clear(body);
    if (!reply.ok || typeof reply.url !== 'string' || !reply.url) {
      const unknown = reply.error === 'Unknown request.';
      body.append(
        h('p', { class: 'card-note', text: 'This is the address to register on the M-Pesa portal as the Confirmation URL of your till or paybill, so payments appear here by themselves.' }),
        h('div', { class: 'c2b-url is-empty', text: unknown ? 'Not available in this version of the engine.' : reply.error || 'Not available.' }),
        h('div', { class: 'form-actions c2b-actions' }, reload),
      );
      return;
    }
    const copy = button('Copy', { class: 'btn btn--small', name: 'copy-callback' }, 'clipboard');
    copy.addEventListener('click', async () => toast((await copyText(reply.url)) ? 'Callback URL copied.' : 'Copy was refused by the browser.', 'ok'));
    body.append(
      h('p', { class: 'card-note', text: 'Register this as the Confirmation URL of your till or paybill. Keep it private: it carries the shop\u2019s callback key.' }),
      h('code', { class: 'c2b-url', id: 'c2b-url', text: reply.url }),
      h('div', { class: 'form-actions c2b-actions' }, copy, reload),
    );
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
