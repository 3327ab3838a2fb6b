// Backups: how the shop's records are protected and how they come back.
// The last and next run and where the copies went; a backup on request
// with the backup password; the schedule and how many copies are kept; the
// folder on this computer and a second one (a USB stick or a synced
// folder); the saved backups, each downloadable and restorable; restoring a
// backup file brought from elsewhere; and the remote vault.
//
// The backup password is typed, sent and forgotten: the engine never sends
// it back, and every password field is emptied after its action.
import { card, sectionHead } from '../components.js';
import { alertBox, button, clear, field, h, icon, input, pill, select } from '../dom.js';
import { base64Of, confirmAction, fileDrop, keyedList, runAction } from '../forms.js';

const view = { id: 'backups', mount, shown, update, session };
export default view;

const INTERVALS = [
  ['hourly', 'Every hour'],
  ['6hours', 'Every 6 hours'],
  ['daily', 'Every day'],
  ['weekly', 'Every week'],
];

// How the last run ended, as the status list shows it.
const OUTCOMES = {
  ok: ['Saved', 'ok'],
  warning: ['Saved, with a warning', 'warn'],
  error: ['Failed', 'stop'],
  never: ['Never backed up', 'muted'],
};

// The engine takes an uploaded backup of up to 64 MiB of Base64 text.
const UPLOAD_LIMIT_BYTES = Math.floor(((64 * 1024 * 1024 - 4096) * 3) / 4);

const STATUS_PATH = '/api/orvane/backup/status';
const NETWORK_LABEL = 'Your Drive / Shared Folder';

let ui = null;

function mount(root, ctx) {
  ui = { ctx, root, status: null, upload: null, vaultRows: [] };
  root.append(
    sectionHead('Backups', 'Password-protected copies of the shop’s records: on this computer, on a second drive and in the remote vault.'),
    (ui.loadAlert = alertBox()),
    h('div', { class: 'suite-grid suite-grid--2 backups-grid' }, statusCard(), runCard(), scheduleCard(), foldersCard()),
    listCard(),
    vaultCard(),
  );
  session(ctx.perms, ctx);
}

async function shown() {
  await load();
}

// While the screen is open, a scheduled backup shows up within half a
// minute.
const STATUS_EVERY_MS = 30000;

function update() {
  if (!ui || ui.root.hidden || ui.loading || Date.now() - (ui.loadedAt || 0) < STATUS_EVERY_MS) return;
  load();
}

// What the signed-in member may do here: the engine refuses the rest, the
// screen does not offer it.
function session(perms, ctx) {
  if (!ui) return;
  const manage = ctx.can('canManageSettings');
  ui.manage = manage;
  // A backup is the whole ledger: only the owner downloads it.
  ui.canDownload = manage && ctx.can('canManageUsers');
  ui.canDelete = manage && ctx.can('canDelete');
  for (const el of ui.root.querySelectorAll('[data-manage]')) el.hidden = !manage;
  if (ui.status) drawList();
  drawVaultList();
}

// ---- loading ---------------------------------------------------------------

async function load() {
  ui.loading = true;
  let reply;
  try {
    reply = await ui.ctx.shell.suiteCall('GET', STATUS_PATH);
  } finally {
    ui.loading = false;
    ui.loadedAt = Date.now();
  }
  if (!reply.ok) {
    ui.loadAlert.show('error', reply.error || 'The backup settings could not be read.');
    return reply;
  }
  ui.loadAlert.hide();
  accept(reply);
  return reply;
}

// A status reply (from the status route or a saved setting).
function accept(reply) {
  ui.status = reply;
  const config = reply.config || {};
  drawStatus(config);
  fillForms(config);
  drawDrives(Array.isArray(reply.detectedDrives) ? reply.detectedDrives : []);
  drawList();
}

// ---- status ---------------------------------------------------------------------

function statusCard() {
  ui.facts = h('dl', { class: 'facts backup-facts' });
  ui.lastMessage = h('p', { class: 'backup-last-message', hidden: true });
  return card('Status', 'shield', ui.facts, ui.lastMessage);
}

function drawStatus(config) {
  const [outcome, kind] = OUTCOMES[config.lastBackupStatus] || [String(config.lastBackupStatus || 'Unknown'), 'muted'];
  const rows = [
    ['Last backup', h('span', { class: 'backup-outcome' }, pill(outcome, kind), config.lastBackupAt ? h('span', { text: ` ${config.lastBackupAt}` }) : null), 'last'],
    ['Next backup', config.enabled ? config.nextBackupAt || 'Within a minute' : 'Automatic backups are off', 'next'],
    ['Schedule', config.enabled ? `${intervalLabel(config.interval)}, keeping ${config.keepCount} copies` : `Off, keeping ${config.keepCount} copies`, 'schedule'],
    ['Last file', config.lastBackupFile || 'None yet', 'file'],
    ['On this computer', config.localFolder || '', 'local'],
    ['Second copy', config.networkFolder || 'None', 'second'],
    ['Remote vault', config.remoteCloudEnabled ? `On, for ${config.cloudEmail || 'this computer'}` : config.cloudEmail ? `Off (vault e-mail ${config.cloudEmail})` : 'Off', 'vault'],
    ['Backup password', config.passphraseConfigured ? 'Saved (never shown)' : 'Not saved yet', 'password'],
  ];
  if (config.lastCloudBackupAt) rows.splice(7, 0, ['Last vault upload', config.lastCloudBackupAt, 'vault-last']);
  clear(ui.facts);
  for (const [label, value, key] of rows) {
    ui.facts.append(h('dt', { text: label }), h('dd', { dataset: { fact: key } }, value));
  }
  ui.lastMessage.hidden = !config.lastBackupMessage;
  // A message that needs attention stands out; a plain success does not.
  ui.lastMessage.className = kind === 'stop' || kind === 'warn' ? `backup-last-message alert alert--${kind === 'stop' ? 'error' : 'warn'}` : 'backup-last-message muted';
  ui.lastMessage.textContent = config.lastBackupMessage || '';
}

function intervalLabel(word) {
  const found = INTERVALS.find(([value]) => value === word);
  return found ? found[1] : 'Every day';
}

// ---- back up now ----------------------------------------------------------------------

// A form's submit (Enter in a field, or its submit button) runs `work`.
function submitted(work) {
  return (e) => {
    e.preventDefault();
    work();
  };
}

function passwordInput(name, autocomplete = 'off') {
  return input({ type: 'password', name, autocomplete, spellcheck: 'false' });
}

function runCard() {
  ui.runPassword = passwordInput('run-password');
  ui.runUpload = h('input', { type: 'checkbox', name: 'run-upload' });
  ui.runAlert = alertBox();
  const runBtn = button('Back up now', { class: 'btn btn--primary', name: 'run-backup', type: 'submit' }, 'floppy-o');
  const form = h(
    'form',
    { class: 'form-grid', onsubmit: submitted(() => runNow(runBtn)) },
    field('Backup password', ui.runPassword, 'At least 4 characters. Leave empty to use the saved password. Without it no backup can be opened.'),
    h('label', { class: 'check-row' }, ui.runUpload, h('span', { text: 'Also send this backup to the remote vault' })),
    ui.runAlert,
    h('div', { class: 'actions-row' }, runBtn),
  );
  return h('div', { dataset: { manage: '' } }, card('Back up now', 'floppy-o', form));
}

function runNow(runBtn) {
  return runAction({
    button: runBtn,
    alert: ui.runAlert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/backup/run-now', { passphrase: ui.runPassword.value, uploadToCloud: ui.runUpload.checked }, 300000),
    after: async (reply) => {
      ui.runPassword.value = '';
      ui.runUpload.checked = false;
      ui.runAlert.show(reply.status === 'warning' ? 'warn' : 'ok', reply.message || 'Backup saved.');
      ui.ctx.shell.loadInfo(true);
      await load();
    },
  });
}

// ---- schedule ----------------------------------------------------------------------------

function scheduleCard() {
  ui.enabled = h('input', { type: 'checkbox', name: 'schedule-enabled' });
  ui.interval = select(INTERVALS, { name: 'schedule-interval' });
  ui.keep = input({ type: 'number', name: 'schedule-keep', min: '3', max: '365', step: '1', inputmode: 'numeric' });
  ui.schedulePassword = passwordInput('schedule-password', 'new-password');
  ui.scheduleAlert = alertBox();
  const saveBtn = button('Save schedule', { class: 'btn btn--primary', name: 'save-schedule', type: 'submit' }, 'check');
  const form = h(
    'form',
    { class: 'form-grid', novalidate: true, onsubmit: submitted(() => saveSettings(saveBtn, ui.scheduleAlert, scheduleBody(), 'Schedule saved.', () => (ui.schedulePassword.value = ''))) },
    h('label', { class: 'check-row' }, ui.enabled, h('span', { text: 'Back up automatically' })),
    h('div', { class: 'form-grid form-grid--2' }, field('How often', ui.interval), field('Copies to keep in each folder', ui.keep, 'From 3 to 365; the oldest go first.')),
    field('New backup password', ui.schedulePassword, 'Automatic backups use the saved password. Leave empty to keep the one saved.'),
    ui.scheduleAlert,
    h('div', { class: 'actions-row' }, saveBtn),
  );
  return h('div', { dataset: { manage: '' } }, card('Schedule', 'clock-o', form));
}

function scheduleBody() {
  const body = { enabled: ui.enabled.checked, interval: ui.interval.value, keepCount: Number.parseInt(ui.keep.value, 10) || 30 };
  if (ui.schedulePassword.value.trim()) body.passphrase = ui.schedulePassword.value;
  return body;
}

function saveSettings(btn, alert, body, message, done) {
  return runAction({
    button: btn,
    alert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/backup/config', body),
    success: message,
    after: (reply) => {
      if (done) done();
      accept(reply);
    },
  });
}

// Forms show what is saved, except the one being typed in.
function fillForms(config) {
  const active = document.activeElement;
  const typing = (el) => !!active && /^(INPUT|SELECT|TEXTAREA)$/.test(active.tagName) && el.closest('form').contains(active);
  if (!typing(ui.enabled)) {
    ui.enabled.checked = config.enabled === true;
    ui.interval.value = INTERVALS.some(([v]) => v === config.interval) ? config.interval : 'daily';
    ui.keep.value = String(config.keepCount ?? 30);
  }
  if (!typing(ui.localFolder)) {
    ui.localFolder.value = config.localFolder || '';
    ui.networkFolder.value = config.networkFolder || '';
  }
  if (!typing(ui.cloudEmail)) {
    ui.cloudEmail.value = config.cloudEmail || '';
    ui.cloudOn.checked = config.remoteCloudEnabled === true;
  }
}

// ---- folders ----------------------------------------------------------------------------------

function foldersCard() {
  ui.localFolder = input({ name: 'local-folder', spellcheck: 'false' });
  ui.networkFolder = input({ name: 'network-folder', spellcheck: 'false', placeholder: 'None' });
  ui.foldersAlert = alertBox();
  ui.drives = h('div', { class: 'backup-drives' });
  const pickLocal = button('Choose…', { class: 'btn', name: 'pick-local', 'aria-label': 'Choose the folder on this computer' }, 'folder-open');
  const pickSecond = button('Choose…', { class: 'btn', name: 'pick-network', 'aria-label': 'Choose the second folder' }, 'folder-open');
  pickLocal.addEventListener('click', () => pickFolder(pickLocal, ui.localFolder));
  pickSecond.addEventListener('click', () => pickFolder(pickSecond, ui.networkFolder));
  const clearSecond = button('Clear', { class: 'btn btn--ghost', name: 'clear-network', 'aria-label': 'Clear the second folder' }, 'times');
  clearSecond.addEventListener('click', () => {
    ui.networkFolder.value = '';
    ui.networkFolder.focus();
  });
  const lookAgain = button('Look for drives again', { class: 'btn btn--ghost btn--small', name: 'look-again' }, 'refresh');
  lookAgain.addEventListener('click', () => runAction({ button: lookAgain, alert: ui.foldersAlert, work: load }));
  const saveBtn = button('Save folders', { class: 'btn btn--primary', name: 'save-folders', type: 'submit' }, 'check');
  const form = h(
    'form',
    { class: 'form-grid', onsubmit: submitted(() => saveSettings(saveBtn, ui.foldersAlert, { localFolder: ui.localFolder.value, networkFolder: ui.networkFolder.value }, 'Folders saved.')) },
    folderRow('Folder on this computer', ui.localFolder, 'Empty uses the program’s own backups folder.', pickLocal),
    folderRow('Second folder (USB stick, shared or synced folder)', ui.networkFolder, 'Each backup is copied here too, so it survives a broken computer.', pickSecond, clearSecond),
    h('div', { class: 'backup-drives-box' }, h('div', { class: 'backup-drives-head' }, h('strong', { text: 'Found on this computer' }), lookAgain), ui.drives),
    ui.foldersAlert,
    h('div', { class: 'actions-row' }, saveBtn),
  );
  return h('div', { dataset: { manage: '' } }, card('Where backups go', 'folder', form));
}

// A folder field with its buttons beside it (below it on a phone).
function folderRow(label, control, hint, ...buttons) {
  return h('div', { class: 'backup-folder' }, h('div', { class: 'backup-folder-row' }, field(label, control, null, 'grow'), h('div', { class: 'backup-folder-buttons' }, buttons)), h('div', { class: 'hint', text: hint }));
}

// The chooser opens on the shop computer's own screen; where it cannot
// (no display, or this is another device) the folder is typed instead.
function pickFolder(btn, target) {
  return runAction({
    button: btn,
    alert: ui.foldersAlert,
    work: async () => {
      const reply = await ui.ctx.shell.suiteCall('POST', '/api/orvane/backup/pick-folder', { initialPath: target.value }, 130000);
      if (reply.ok === false && reply.cancelled) {
        return { ok: false, error: 'No folder was chosen. The folder chooser opens on the shop computer’s own screen; from another device, type the folder instead.' };
      }
      return reply;
    },
    after: (reply) => {
      target.value = reply.path || target.value;
      target.focus();
    },
  });
}

function drawDrives(drives) {
  clear(ui.drives);
  if (!drives.length) {
    ui.drives.append(h('p', { class: 'muted', text: 'No USB stick or synced folder (Google Drive, OneDrive, Dropbox) was found. Plug in a stick, then look again.' }));
    return;
  }
  for (const drive of drives) {
    const use = button(`Use ${drive.name}`, { class: 'btn btn--small', name: 'use-drive', 'aria-label': `Use ${drive.name} as the second folder` }, drive.name.startsWith('USB') ? 'usb' : 'cloud');
    use.addEventListener('click', () => {
      ui.networkFolder.value = drive.path;
      ui.foldersAlert.show('info', `${drive.name} chosen as the second folder. Save folders to keep it.`);
    });
    ui.drives.append(h('div', { class: 'keyed-row backup-drive' }, h('div', { class: 'grow' }, h('strong', { text: drive.name }), h('div', { class: 'muted mono', text: drive.path })), use));
  }
}

// ---- saved backups, restore -----------------------------------------------------------------------

function listCard() {
  ui.list = h('div', { class: 'keyed-list backup-list', 'aria-live': 'polite' });
  ui.restorePassword = passwordInput('restore-password');
  ui.includeStaff = h('input', { type: 'checkbox', name: 'restore-staff' });
  ui.listAlert = alertBox();
  ui.uploadBtn = button('Restore this file', { class: 'btn btn--danger', name: 'restore-upload', disabled: true }, 'upload');
  ui.uploadBtn.addEventListener('click', () => restoreUpload());
  ui.drop = fileDrop({
    label: 'Or restore a backup file (.orvbkp)',
    accept: '.orvbkp',
    hint: 'A backup copied from a USB stick, e-mail or another computer.',
    read: 'dataUri',
    name: 'restore-file',
    onFile: (item) => {
      ui.upload = item;
      ui.uploadBtn.disabled = false;
    },
  });
  const restoreBox = h(
    'form',
    { class: 'form-grid backup-restore', dataset: { manage: '' }, onsubmit: (e) => e.preventDefault() },
    field('Password of the backup to restore', ui.restorePassword, 'Asked for every restore. Leave empty to use the saved backup password.'),
    // Staff accounts and PINs come back only when asked for here, at the shop computer.
    atShopComputer()
      ? h('label', { class: 'check-row' }, ui.includeStaff, h('span', { text: 'Include staff access (accounts, roles and PINs) from the backup' }))
      : null,
  );
  const uploadBox = h('div', { class: 'backup-upload', dataset: { manage: '' } }, ui.drop, h('div', { class: 'actions-row' }, ui.uploadBtn));
  return card(
    'Saved backups',
    'history',
    h('p', { class: 'card-note', text: 'Restoring replaces the shop’s current records with those in the backup. A safety copy of the current records is kept first.' }),
    restoreBox,
    ui.listAlert,
    ui.list,
    uploadBox,
  );
}

function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

function drawList() {
  const rows = (ui.status && Array.isArray(ui.status.backups) ? ui.status.backups : []).map((b) => ({ ...b, manage: ui.manage, canDownload: ui.canDownload }));
  keyedList(ui.list, rows, (b) => `${b.location}|${b.fileName}`, backupRow, 'No backups yet. Press “Back up now” to make the first one.');
}

function backupRow(b) {
  const download = button('Download', { class: 'btn btn--small', name: 'download-backup', 'aria-label': `Download ${b.fileName}` }, 'download');
  download.addEventListener('click', () => downloadBackup(b, download));
  const restore = button('Restore', { class: 'btn btn--small btn--danger', name: 'restore-backup', 'aria-label': `Restore ${b.fileName}` }, 'undo');
  restore.addEventListener('click', () => restoreFromList(b, restore));
  const meta = [b.location, b.modifiedAt, sizeText(b.sizeBytes)].filter(Boolean).join(' · ');
  return h(
    'div',
    { class: 'keyed-row backup-row', dataset: { file: b.fileName } },
    icon(b.location === NETWORK_LABEL ? 'hdd-o' : 'desktop'),
    h('div', { class: 'grow' }, h('strong', { class: 'mono backup-name', text: b.fileName }), h('div', { class: 'muted', text: meta })),
    b.matchesApp === false ? pill('Another program', 'muted') : null,
    h('span', { class: 'row-actions' }, b.canDownload ? download : null, b.manage ? restore : null),
  );
}

// The engine sends the file as Base64; the browser saves it under its name.
function downloadBackup(b, btn) {
  const source = b.location === NETWORK_LABEL ? 'network' : 'local';
  return runAction({
    button: btn,
    alert: ui.listAlert,
    work: () => ui.ctx.shell.suiteCall('GET', `/api/orvane/backup/download?file=${encodeURIComponent(b.fileName)}&source=${source}`, null, 300000),
    after: (reply) => saveFile(reply.fileName || b.fileName, reply.dataBase64 || ''),
  });
}

function saveFile(name, base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = h('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function confirmRestore(what) {
  return confirmAction({
    title: 'Replace the current records?',
    text: `Restoring ${what} replaces the shop’s current records (sales, catalogue, credit book, M-Pesa log and settings) with those in the backup. Anything entered since that backup is taken out. A safety copy of the current records is kept on this computer before anything is replaced.`,
    confirmLabel: 'Restore and replace',
    danger: true,
  });
}

function atShopComputer() {
  return ['127.0.0.1', 'localhost', '[::1]'].includes(window.location.hostname);
}

// A restore request; a backup of another shop is restored only once the
// owner has confirmed it by that shop's name.
async function restoreCall(path, body) {
  const asked = { ...body, includeStaffAccess: !!(ui.includeStaff && ui.includeStaff.checked) };
  const reply = await ui.ctx.shell.suiteCall('POST', path, asked, 300000);
  if (!reply || reply.ok !== false || !reply.needsConfirmation) return reply;
  const name = reply.backupShopName || reply.backupMachineId || '';
  const sure = await confirmAction({
    title: `Restore the records of “${name}”?`,
    text: reply.error,
    confirmLabel: `Restore “${name}”`,
    danger: true,
  });
  if (!sure) return { ok: false, error: `Nothing was restored: the backup belongs to “${name}”.` };
  return ui.ctx.shell.suiteCall('POST', path, { ...asked, confirmShop: name }, 300000);
}

function restoredMessage(reply) {
  return `${reply.message || 'Backup restored.'} ${reply.restoredFiles ?? 0} record file(s) brought back.${reply.note ? ` ${reply.note}` : ''}`;
}

async function restore(btn, what, body) {
  if (!(await confirmRestore(what))) return undefined;
  return runAction({
    button: btn,
    alert: ui.listAlert,
    work: () => restoreCall('/api/orvane/backup/restore', { passphrase: ui.restorePassword.value, ...body }),
    success: restoredMessage,
    after: async () => {
      ui.restorePassword.value = '';
      await afterRestore();
    },
  });
}

// The records came back: the counter's figures, the bell and this
// screen's list follow.
async function afterRestore() {
  ui.ctx.shell.loadInfo(true);
  await ui.ctx.refresh();
  await load();
}

function restoreFromList(b, btn) {
  return restore(btn, `the backup ${b.fileName}${b.modifiedAt ? ` (${b.modifiedAt})` : ''}`, { filePath: b.fullPath });
}

async function restoreUpload() {
  if (!ui.upload) return undefined;
  const { file, dataUri } = ui.upload;
  if (file.size > UPLOAD_LIMIT_BYTES) {
    ui.listAlert.show('error', 'This backup file is too large to send from the browser. Copy it into the backup folder on the shop computer and restore it from the list.');
    return undefined;
  }
  if (!(await confirmRestore(`the file ${file.name}`))) return undefined;
  const reply = await runAction({
    button: ui.uploadBtn,
    alert: ui.listAlert,
    work: () => restoreCall('/api/orvane/backup/restore', { passphrase: ui.restorePassword.value, dataBase64: base64Of(dataUri) }),
    success: restoredMessage,
    after: async () => {
      ui.restorePassword.value = '';
      ui.upload = null;
      ui.drop.reset();
      ui.uploadBtn.disabled = true;
      await afterRestore();
    },
  });
  return reply;
}

// ---- the remote vault -----------------------------------------------------------------------------

function vaultCard() {
  ui.cloudEmail = input({ type: 'email', name: 'vault-email', autocomplete: 'email', spellcheck: 'false' });
  ui.cloudOn = h('input', { type: 'checkbox', name: 'vault-enabled' });
  ui.vaultPassword = passwordInput('vault-password');
  ui.vaultAlert = alertBox();
  ui.vaultList = h('div', { class: 'keyed-list vault-list', 'aria-live': 'polite' });
  const saveBtn = button('Save vault settings', { class: 'btn', name: 'save-vault' }, 'check');
  saveBtn.addEventListener('click', () => saveSettings(saveBtn, ui.vaultAlert, { cloudEmail: ui.cloudEmail.value, remoteCloudEnabled: ui.cloudOn.checked }, 'Vault settings saved.'));
  const checkBtn = button('Show vault backups', { class: 'btn btn--primary', name: 'vault-status', type: 'submit' }, 'cloud');
  const form = h(
    'form',
    { class: 'form-grid', onsubmit: submitted(() => vaultStatus(checkBtn)) },
    h(
      'div',
      { class: 'form-grid form-grid--2' },
      field('Vault e-mail', ui.cloudEmail, 'The owner’s e-mail; empty keeps the vault under this computer alone.'),
      field('Backup password', ui.vaultPassword, 'Unlocks the vault’s copies. Leave empty to use the saved password.'),
    ),
    h('label', { class: 'check-row', dataset: { manage: '' } }, ui.cloudOn, h('span', { text: 'Send every backup to the remote vault too' })),
    ui.vaultAlert,
    h('div', { class: 'actions-row' }, checkBtn, h('span', { dataset: { manage: '' } }, saveBtn)),
  );
  return card(
    'Remote vault',
    'cloud',
    h('p', { class: 'card-note', text: 'Backups kept by the maker’s service, away from the shop. They need the internet and the backup password.' }),
    form,
    ui.vaultList,
  );
}

function vaultBody(extra = {}) {
  return { cloudEmail: ui.cloudEmail.value, passphrase: ui.vaultPassword.value, ...extra };
}

// The service's list, in the forms it is known to take.
function vaultRowsOf(reply) {
  const list = [reply.backups, reply.items, reply.files].find(Array.isArray) || [];
  return list
    .filter((b) => b && typeof b === 'object')
    .map((b) => ({
      id: String(b.id ?? b.backup_id ?? b.backupId ?? ''),
      name: String(b.filename ?? b.fileName ?? b.name ?? ''),
      at: String(b.created_at ?? b.createdAt ?? b.uploaded_at ?? ''),
      size: Number(b.size_bytes ?? b.sizeBytes ?? b.size ?? 0) || 0,
      device: String(b.device_name ?? b.deviceName ?? ''),
    }))
    .filter((b) => b.id);
}

function vaultStatus(btn) {
  return runAction({
    button: btn,
    alert: ui.vaultAlert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/backup/cloud/status', vaultBody(), 120000),
    success: (reply) => {
      const rows = vaultRowsOf(reply);
      return reply.message || (rows.length ? `${rows.length} backup(s) in the vault.` : 'The vault holds no backups for this shop yet.');
    },
    successKind: 'info',
    after: (reply) => {
      ui.vaultRows = vaultRowsOf(reply);
      drawVaultList();
    },
  });
}

function drawVaultList() {
  if (!ui || !ui.vaultList) return;
  const rows = ui.vaultRows.map((r) => ({ ...r, manage: ui.manage, canDelete: ui.canDelete }));
  keyedList(ui.vaultList, rows, (r) => r.id, vaultRow, '');
}

function vaultRow(r) {
  const label = r.name || r.id;
  const restore = button('Restore', { class: 'btn btn--small btn--danger', name: 'vault-restore', 'aria-label': `Restore ${label} from the vault` }, 'undo');
  restore.addEventListener('click', () => vaultRestore(r, restore));
  const remove = button('Delete', { class: 'btn btn--small', name: 'vault-delete', 'aria-label': `Delete ${label} from the vault` }, 'trash');
  remove.addEventListener('click', () => vaultDelete(r, remove));
  const meta = [r.at, r.device, r.size ? sizeText(r.size) : ''].filter(Boolean).join(' · ');
  return h(
    'div',
    { class: 'keyed-row vault-row', dataset: { vault: r.id } },
    icon('cloud'),
    h('div', { class: 'grow' }, h('strong', { class: 'mono backup-name', text: label }), meta ? h('div', { class: 'muted', text: meta }) : null),
    h('span', { class: 'row-actions' }, r.manage ? restore : null, r.canDelete ? remove : null),
  );
}

async function vaultRestore(r, btn) {
  if (!(await confirmRestore(`the vault backup ${r.name || r.id}`))) return undefined;
  return runAction({
    button: btn,
    alert: ui.vaultAlert,
    work: () => restoreCall('/api/orvane/backup/cloud/restore', vaultBody({ backupId: r.id })),
    success: restoredMessage,
    after: async () => {
      ui.vaultPassword.value = '';
      await afterRestore();
    },
  });
}

async function vaultDelete(r, btn) {
  const sure = await confirmAction({
    title: 'Delete this vault backup?',
    text: `The vault copy ${r.name || r.id} is deleted from the maker’s service for good. Backups on this computer and the second folder are not touched.`,
    confirmLabel: 'Delete from the vault',
    danger: true,
  });
  if (!sure) return undefined;
  return runAction({
    button: btn,
    alert: ui.vaultAlert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/backup/cloud/delete', vaultBody({ backupId: r.id }), 120000),
    success: (reply) => reply.message || 'Deleted from the vault.',
    after: () => {
      ui.vaultRows = ui.vaultRows.filter((x) => x.id !== r.id);
      drawVaultList();
    },
  });
}
