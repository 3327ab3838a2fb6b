// Paired devices, at the shop computer: the phones and tablets waiting to be
// paired (address, browser and the code they show), approved with a name or
// refused; the devices already paired, renamed or revoked; and the switch
// that trusts every device on the network, with what it means.
import { card, sectionHead } from '../components.js';
import { alertBox, button, h, input } from '../dom.js';
import { confirmAction } from '../forms.js';
import { onShopComputer } from '../session.js';
import { refreshWaiting, waitingRequests } from '../pairing.js';

const view = { id: 'paired-devices', label: 'Paired devices', icon: 'mobile', mount, shown };
export default view;

let ui = null;

// A short description of a browser's own text ("Chrome on Android").
export function browserName(agent) {
  const a = String(agent || '');
  if (!a) return 'Unknown browser';
  const browser = /Edg\//.test(a) ? 'Edge' : /Firefox\//.test(a) ? 'Firefox' : /Chrome\//.test(a) ? 'Chrome' : /Safari\//.test(a) ? 'Safari' : 'A browser';
  const system = /Android/.test(a) ? 'Android' : /iPhone|iPad/.test(a) ? 'iPhone or iPad' : /Windows/.test(a) ? 'Windows' : /Mac OS X/.test(a) ? 'Mac' : /Linux/.test(a) ? 'Linux' : '';
  return system ? `${browser} on ${system}` : browser;
}

function mount(root, ctx) {
  ui = { ctx };
  ui.alert = alertBox();
  ui.waiting = h('div', { class: 'pairing-waiting', 'aria-live': 'polite' });
  ui.devices = h('div', { class: 'pairing-devices' });
  ui.trust = h('input', { type: 'checkbox', name: 'trust-every-device', id: 'trust-every-device' });
  ui.trustNote = h('p', { class: 'card-note', id: 'trust-note' });
  ui.trust.setAttribute('aria-describedby', 'trust-note');
  ui.trust.addEventListener('change', () => setTrust(ui.trust.checked));

  if (!onShopComputer()) {
    root.append(sectionHead('Paired devices', 'Devices are paired at the shop computer.'), h('p', { class: 'card-note', text: 'Open Tendaro on the shop computer to approve phones and tablets.' }));
    return;
  }
  root.append(
    sectionHead('Paired devices', 'Phones and tablets that may use this counter over the shop’s network.'),
    ui.alert,
    card('Waiting to be paired', 'clock-o', h('p', { class: 'card-note', text: 'Approve a device only when the code on its screen is the one shown here.' }), ui.waiting),
    card('Paired devices', 'mobile', ui.devices),
    card('Every device on this network', 'wifi', h('label', { class: 'check-row', for: 'trust-every-device' }, ui.trust, h('span', { text: 'Trust every device on this network' })), ui.trustNote),
  );
  // The waiting list follows the shop computer's own watch (pairing.js).
  ctx.shell.on('pairing-waiting', () => drawWaiting());
}

function shown() {
  if (ui && onShopComputer()) reload();
}

async function reload() {
  await refreshWaiting(ui.ctx);
  drawWaiting(true);
  const reply = await ui.ctx.shell.suiteCall('GET', '/api/orvane/devices');
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'The paired devices could not be read.');
    return;
  }
  drawDevices(reply);
}

// Redrawn only when the requests change, so a name being typed stays.
function drawWaiting(force = false) {
  const list = waitingRequests();
  const signature = list.map((r) => r.requestId).join(',');
  if (!force && signature === ui.waitingSignature) return;
  ui.waitingSignature = signature;
  if (!list.length) {
    ui.waiting.replaceChildren(h('p', { class: 'muted', text: 'No device is waiting.' }));
    return;
  }
  ui.waiting.replaceChildren(
    h(
      'ul',
      { class: 'pairing-list' },
      list.map((r) => {
        const nameId = `pair-name-${r.requestId}`;
        const name = input({ id: nameId, name: 'device-name', maxlength: '60', placeholder: 'e.g. Counter phone', autocomplete: 'off' });
        const approve = button('Approve', { class: 'btn btn--primary', name: 'approve' }, 'check');
        const refuse = button('Refuse', { class: 'btn', name: 'refuse' }, 'times');
        approve.addEventListener('click', () => decide('approve', r, name.value.trim() || browserName(r.browser)));
        refuse.addEventListener('click', () => decide('refuse', r));
        return h(
          'li',
          { class: 'pairing-item', dataset: { code: r.code } },
          h('div', { class: 'pairing-item-code' }, h('span', { 'aria-hidden': 'true', text: r.code }), h('span', { class: 'sr-only', text: `Code ${String(r.code).split('').join(' ')}` })),
          h('div', { class: 'pairing-item-text' }, h('strong', { text: browserName(r.browser) }), h('span', { class: 'muted', text: `${r.address} · asked ${r.askedAt}` }), h('span', { class: 'muted pairing-agent', text: r.browser || '' })),
          h('div', { class: 'field' }, h('label', { for: nameId, text: 'Name for this device' }), name),
          h('div', { class: 'form-actions' }, approve, refuse),
        );
      }),
    ),
  );
}

async function decide(action, request, name) {
  const reply = await ui.ctx.shell.suiteCall('POST', `/api/orvane/pairing/${action}`, { requestId: request.requestId, name });
  if (!reply.ok) ui.alert.show('error', reply.error || 'The device could not be handled.');
  else {
    ui.alert.hide();
    ui.ctx.toast(action === 'approve' ? `${name} is paired.` : 'The device was refused.');
  }
  reload();
}

function drawDevices(reply) {
  ui.trust.checked = reply.trustEveryDevice === true;
  ui.trustNote.textContent = reply.trustEveryDevice
    ? 'On: every device on this network can use Tendaro without being paired. Turn it off unless the network is the shop’s own and nobody else can join it.'
    : 'Off: only this computer and the devices paired here can use Tendaro.';
  const devices = Array.isArray(reply.devices) ? reply.devices : [];
  if (!devices.length) {
    ui.devices.replaceChildren(h('p', { class: 'muted', text: 'No device is paired yet. Open Tendaro on a phone on the shop’s Wi-Fi to pair it.' }));
    return;
  }
  ui.devices.replaceChildren(
    h(
      'ul',
      { class: 'pairing-list' },
      devices.map((d) => {
        const nameId = `device-name-${d.id}`;
        const name = input({ id: nameId, name: 'device-name', maxlength: '60', value: d.name, autocomplete: 'off' });
        const rename = button('Rename', { class: 'btn', name: 'rename' }, 'pencil');
        const revoke = button('Revoke', { class: 'btn btn--danger', name: 'revoke' }, 'ban');
        rename.addEventListener('click', () => change('rename', { id: d.id, name: name.value }, 'The device was renamed.'));
        revoke.addEventListener('click', async () => {
          const sure = await confirmAction({ title: `Revoke ${d.name}?`, text: 'This device will no longer be able to use Tendaro until it is paired again.', confirmLabel: 'Revoke', danger: true });
          if (sure) change('revoke', { id: d.id }, `${d.name} can no longer use Tendaro.`);
        });
        return h(
          'li',
          { class: 'pairing-item', dataset: { id: d.id } },
          h('div', { class: 'pairing-item-text' }, h('strong', { text: d.name }), h('span', { class: 'muted', text: `${browserName(d.browser)} · ${d.address}` }), h('span', { class: 'muted', text: `Paired ${d.pairedAt} · last used ${d.lastSeenAt}` })),
          h('div', { class: 'field' }, h('label', { for: nameId, text: 'Name' }), name),
          h('div', { class: 'form-actions' }, rename, revoke),
        );
      }),
    ),
  );
}

async function change(action, body, success) {
  const reply = await ui.ctx.shell.suiteCall('POST', `/api/orvane/devices/${action}`, body);
  if (!reply.ok) ui.alert.show('error', reply.error || 'The change was not saved.');
  else {
    ui.alert.hide();
    ui.ctx.toast(success);
    drawDevices(reply);
  }
}

async function setTrust(trust) {
  if (trust) {
    const sure = await confirmAction({
      title: 'Trust every device on this network?',
      text: 'Every phone, tablet or computer on this network will be able to record sales, read the M-Pesa inbox with customers’ names and phone numbers, and change settings, without being paired.',
      confirmLabel: 'Trust every device',
      danger: true,
    });
    if (!sure) {
      ui.trust.checked = false;
      return;
    }
  }
  const reply = await ui.ctx.shell.suiteCall('POST', '/api/orvane/devices/trust-network', { trust });
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'The setting was not saved.');
    ui.trust.checked = !trust;
    return;
  }
  ui.alert.hide();
  ui.ctx.toast(trust ? 'Every device on this network is trusted.' : 'Only paired devices are trusted now.', trust ? 'warn' : 'ok');
  reload();
}
