// Team sync: the shop's state shared with the team's phones and tablets
// through a room on the maker's service (a room code and a passkey), a sync
// run on demand, and the same state as a file, with a file of actions
// recorded elsewhere taken in.
import { card, sectionHead } from '../components.js';
import { alertBox, button, clear, field, h, icon, input } from '../dom.js';
import { fileDrop, runAction } from '../forms.js';

const view = { id: 'sync', label: 'Team sync', icon: 'refresh', mount, shown, session };
export default view;

let ui = null;

function mount(root, ctx) {
  ui = { ctx };
  const f = {
    room: input({ name: 'syncRoomCode', autocapitalize: 'characters', spellcheck: 'false', class: 'mono', maxlength: '64' }),
    passkey: input({ type: 'password', name: 'syncPasskey', autocomplete: 'new-password', spellcheck: 'false' }),
    auto: h('input', { type: 'checkbox', name: 'cloudSyncEnabled', id: 'sync-auto' }),
  };
  ui.f = f;
  ui.passkeyState = h('div', { class: 'hint' });
  const passkeyField = field('Team passkey', f.passkey);
  passkeyField.append(ui.passkeyState);
  ui.facts = h('dl', { class: 'facts sync-facts' });
  ui.alert = alertBox();
  ui.result = h('div', { class: 'sync-result', 'aria-live': 'polite' });

  ui.saveBtn = button('Save room', { class: 'btn', name: 'save-sync' }, 'check');
  ui.saveBtn.addEventListener('click', () => {
    const body = { syncRoomCode: f.room.value.trim(), cloudSyncEnabled: f.auto.checked };
    if (f.passkey.value.trim()) body.syncPasskey = f.passkey.value;
    return runAction({
      button: ui.saveBtn,
      alert: ui.alert,
      work: () => ctx.shell.suiteCall('POST', '/api/orvane/integrations', body),
      success: 'The team room was saved.',
      after: () => reload(),
    });
  });
  ui.syncBtn = button('Sync now', { class: 'btn btn--primary', name: 'sync-now' }, 'refresh');
  ui.syncBtn.addEventListener('click', () => syncNow());

  const form = h(
    'form',
    { class: 'form', onsubmit: (e) => e.preventDefault(), 'aria-label': 'Team room' },
    h('div', { class: 'form-grid form-grid--2' }, field('Room code', f.room, 'At least 4 letters or digits, the same on every device of the team.'), passkeyField),
    h('label', { class: 'check-row', for: 'sync-auto' }, f.auto, h('span', { text: 'Sync by itself in the background' })),
    ui.alert,
    h('div', { class: 'form-actions' }, ui.syncBtn, ui.saveBtn),
  );

  // The state as a file, and a file of actions taken in.
  ui.exportLink = h(
    'a',
    { class: 'btn', 'data-action': 'sync-export', href: '/api/orvane/sync/export', download: 'tendaro-sync.json' },
    icon('download'),
    h('span', { text: 'Download the shop state' }),
  );
  ui.exportLink.addEventListener('click', () => {
    // The link carries the staff token of the moment it is used.
    ui.exportLink.href = ctx.shell.withTokenQuery('/api/orvane/sync/export');
    ui.exportLink.download = `tendaro-sync-${new Date().toISOString().slice(0, 10)}.json`;
  });
  ui.exportBlock = h('div', { class: 'sync-export' }, h('p', { class: 'card-note', text: 'Everything the counter shows, as one file for another device or for safekeeping. It is not a backup: backups are made under Backups.' }), ui.exportLink);
  ui.importAlert = alertBox();
  ui.drop = fileDrop({
    label: 'Take in a file of actions',
    accept: '.json,application/json',
    hint: 'A file of sales and other actions recorded on another device ("actions"). Each one goes through the same checks as at this counter.',
    read: 'text',
    name: 'sync-import',
    onFile: (item) => importFile(item),
  });

  root.append(
    sectionHead('Team sync', 'Share this shop with the team’s phones and tablets, and take in what they recorded.'),
    h(
      'div',
      { class: 'suite-grid suite-grid--2' },
      card('Team room', 'users', form, ui.result),
      h('div', { class: 'sync-side' }, card('Last sync', 'clock-o', ui.facts), card('Sync file', 'file-o', ui.exportBlock, ui.drop, ui.importAlert)),
    ),
  );
  session(ctx.perms, ctx);
}

function syncNow() {
  const ctx = ui.ctx;
  const body = { syncRoomCode: ui.f.room.value.trim() };
  if (ui.f.passkey.value.trim()) body.syncPasskey = ui.f.passkey.value;
  clear(ui.result);
  return runAction({
    button: ui.syncBtn,
    alert: ui.alert,
    work: () => ctx.shell.suiteCall('POST', '/api/orvane/sync/cloud-now', body, 90000),
    success: (reply) => reply.message || 'Synced.',
    after: async (reply) => {
      ui.result.append(
        h(
          'dl',
          { class: 'facts' },
          h('dt', { text: 'Room' }),
          h('dd', { class: 'mono', text: String(reply.roomCode || '') }),
          h('dt', { text: 'Synced at' }),
          h('dd', { text: String(reply.syncedAt || '') }),
          h('dt', { text: 'Team actions merged' }),
          h('dd', { text: String(Number(reply.appliedMobileActions) || 0) }),
          h('dt', { text: 'Not taken in' }),
          h('dd', { text: String((Number(reply.skippedMobileActions) || 0) + (Number(reply.refusedMobileActions) || 0)) }),
        ),
      );
      if (Number(reply.appliedMobileActions) > 0) ctx.refresh();
      await reload();
    },
  });
}

// What an import did: actions taken in, those refused by the shop's checks,
// and those left out (not counter actions, or past the limit of one import).
function importSummary(reply, total) {
  const parts = [`${Number(reply.appliedCount) || 0} of ${total} action(s) taken in.`];
  if (Number(reply.refusedCount) > 0) parts.push(`${Number(reply.refusedCount)} refused.`);
  if (Number(reply.skippedCount) > 0) parts.push(`${Number(reply.skippedCount)} left out (only sales, payments, stock, credit, returns and customers are taken in).`);
  if (reply.limitReached) parts.push('The file was longer than one import takes; import the rest separately.');
  return parts.join(' ');
}

async function importFile({ text }) {
  const ctx = ui.ctx;
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    ui.importAlert.show('error', 'This file is not a sync file: it could not be read as JSON.');
    ui.drop.reset();
    return;
  }
  const actions = parsed && Array.isArray(parsed.actions) ? parsed.actions : Array.isArray(parsed) ? parsed : null;
  if (!actions) {
    ui.importAlert.show('error', 'This file holds no actions to take in. A downloaded shop state is for other devices; it cannot be taken back in here.');
    ui.drop.reset();
    return;
  }
  await runAction({
    alert: ui.importAlert,
    work: () => ctx.shell.suiteCall('POST', '/api/orvane/sync/import', { actions }, 120000),
    success: (reply) => importSummary(reply, actions.length),
    after: () => ctx.refresh(),
  });
  ui.drop.reset();
}

function fill(i) {
  ui.f.room.value = String(i.syncRoomCode || '');
  ui.f.passkey.value = '';
  const set = i.syncPasskeyConfigured === true;
  ui.f.passkey.placeholder = set ? 'Saved: type a new one to change it' : '';
  ui.passkeyState.textContent = set ? 'A passkey is saved. It is never shown.' : 'No passkey saved yet.';
  ui.f.auto.checked = i.cloudSyncEnabled === true;
  clear(ui.facts);
  ui.facts.append(
    h('dt', { text: 'Last sync' }),
    h('dd', { dataset: { fact: 'last-sync' }, text: i.lastCloudSyncAt ? String(i.lastCloudSyncAt) : 'Never' }),
    h('dt', { text: 'Room' }),
    h('dd', { class: 'mono', text: i.syncRoomCode ? String(i.syncRoomCode) : 'None yet' }),
    h('dt', { text: 'Background sync' }),
    h('dd', { text: i.cloudSyncEnabled === true ? 'On' : 'Off' }),
  );
}

async function reload() {
  const info = await ui.ctx.shell.loadInfo(true);
  if (info && info.integrations) fill(info.integrations);
}

function session(perms, ctx) {
  if (!ui) return;
  // Saving the room is a settings change; the export is a download of
  // the shop's records.
  ui.saveBtn.hidden = !ctx.can('canManageSettings');
  ui.f.auto.disabled = !ctx.can('canManageSettings');
  ui.exportBlock.hidden = !(ctx.can('canExport') || ctx.can('canManageSettings'));
}

function shown(params, ctx) {
  ui.alert.hide();
  session(ctx.perms, ctx);
  reload();
}
