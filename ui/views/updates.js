// Updates: the version running and the newest one offered, its notes, the
// state of the check and download (made in the background every minute),
// a check now, and the restart that puts a verified download in place.
import { card, sectionHead } from '../components.js';
import { alertBox, button, h, pill } from '../dom.js';
import { confirmAction, runAction } from '../forms.js';

const view = { id: 'updates', mount, shown };
export default view;

// Times after a check starts at which the info is read again.
const RECHECK_MS = [1500, 3500, 7000, 12000, 20000];

let ui = null;

// -1, 0 or 1 as version a is older, the same or newer than b; a leading
// "v" and missing parts (1.2 = 1.2.0) do not count.
export function compareVersions(a, b) {
  const parts = (v) =>
    String(v || '')
      .trim()
      .replace(/^v/i, '')
      .split('.')
      .map((p) => parseInt(p, 10) || 0);
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d) return d > 0 ? 1 : -1;
  }
  return 0;
}

function mount(root, ctx) {
  ui = { ctx, rechecks: [], restarting: false };
  ui.current = h('dd', { id: 'update-current' });
  ui.latest = h('dd', { id: 'update-latest' });
  ui.status = h('dd', { id: 'update-status' });
  ui.state = h('p', { class: 'update-state', id: 'update-state', role: 'status' });
  ui.notes = h('div', { class: 'release-notes', id: 'release-notes' });
  ui.alert = alertBox();
  ui.check = button('Check now', { class: 'btn', name: 'check-update' }, 'refresh');
  ui.check.addEventListener('click', check);
  ui.restart = button('Restart to update', { class: 'btn btn--primary', name: 'restart-update', hidden: true }, 'power-off');
  ui.restart.addEventListener('click', restart);
  root.append(
    sectionHead('Updates', 'Tendaro looks for a new version every minute while it runs, and downloads and checks it by itself.'),
    h(
      'div',
      { class: 'suite-grid suite-grid--2' },
      card(
        'Version',
        'refresh',
        h('dl', { class: 'facts' }, h('dt', { text: 'This version' }), ui.current, h('dt', { text: 'Newest version' }), ui.latest, h('dt', { text: 'State' }), ui.status),
        ui.state,
        h('div', { class: 'actions-row' }, ui.restart, ui.check),
        ui.alert,
      ),
      card("What's new", 'file-text-o', ui.notes),
    ),
  );
  ctx.shell.on('info', draw);
  draw(ctx.shell.currentInfo());
}

async function shown() {
  draw(await ui.ctx.shell.loadInfo(true));
}

const STATES = {
  up_to_date: ['Up to date', 'ok'],
  checking: ['Checking', 'muted'],
  downloading: ['Downloading', 'warn'],
  ready_to_restart: ['Ready to install', 'ok'],
  offline: ['Service not reachable', 'warn'],
};

function draw(info) {
  if (!info || !ui) return;
  const u = info.update && typeof info.update === 'object' ? info.update : {};
  const current = String(u.currentVersion || info.version || '');
  const latest = String(u.latestVersion || current);
  const newer = compareVersions(latest, current) > 0;
  const ready = u.readyToRestart === true;
  const status = String(u.status || '');
  ui.current.textContent = current || 'Unknown';
  ui.latest.textContent = latest || 'Unknown';
  const packaged = u.packageManaged === true;
  // A packaged copy never downloads: a newer version waits for the package manager.
  const [label, kind] = packaged && newer ? ['Newer version out', 'warn'] : STATES[status] || [status || 'Unknown', 'muted'];
  ui.status.replaceChildren(pill(label, kind));
  const problem = String(u.problem || '').trim();
  ui.state.textContent = ui.restarting
    ? 'Tendaro is restarting with the new version. This page reconnects by itself when it is back.'
    : problem && !ready && status !== 'checking' && status !== 'downloading'
      ? problem
      : packaged
        ? packagedText(latest, newer)
        : stateText(status, latest, newer, ready);
  ui.restart.hidden = !ready || ui.restarting;
  ui.check.hidden = ui.restarting;
  const notes = String(u.releaseNotes || '').trim();
  ui.notes.replaceChildren(notes ? h('p', { class: 'release-notes-text', text: notes }) : h('p', { class: 'muted', text: newer ? 'This version came without notes.' : 'No release notes: this is the newest version.' }));
}

// A copy installed as a package is updated by the package manager, never by
// itself.
function packagedText(latest, newer) {
  const how = 'This copy of Tendaro was installed as a package: updates come from the package manager (for example, sudo apt upgrade).';
  return newer ? `Version ${latest} is out. ${how}` : `This is the newest version. ${how}`;
}

function stateText(status, latest, newer, ready) {
  if (ready) return `Version ${latest} is downloaded and verified. Restart Tendaro to start using it.`;
  if (status === 'checking') return newer ? `Version ${latest} is offered, but not yet as a download for this computer.` : 'Asking for the newest version\u2026';
  if (status === 'downloading') return `Downloading version ${latest}\u2026`;
  if (status === 'offline') return 'The update service could not be reached. Tendaro tries again every minute while this computer is online.';
  if (newer) return `Version ${latest} was found but its download could not be verified. The next check tries again.`;
  return 'This is the newest version.';
}

function check() {
  return runAction({
    button: ui.check,
    alert: ui.alert,
    work: () => ui.ctx.shell.suiteCall('POST', '/api/orvane/check-update', {}),
    after: (r) => {
      // The state line follows the check; the engine's words go in a toast.
      ui.ctx.toast(r.message || 'Checking for updates\u2026', 'ok');
      ui.state.textContent = 'Asking for the newest version\u2026';
      for (const t of ui.rechecks) clearTimeout(t);
      ui.rechecks = RECHECK_MS.map((ms) => setTimeout(() => ui.ctx.shell.loadInfo(true), ms));
    },
  });
}

async function restart() {
  const info = ui.ctx.shell.currentInfo();
  const latest = (info && info.update && info.update.latestVersion) || 'the new version';
  const yes = await confirmAction({
    title: 'Restart to update?',
    text: `Tendaro closes, puts version ${latest} in place and starts again; that takes about a minute. Finish the sale in progress first: phones and other tills wait until it is back.`,
    confirmLabel: 'Restart now',
  });
  if (!yes) return;
  await runAction({
    button: ui.restart,
    alert: ui.alert,
    work: async () => {
      const reply = await ui.ctx.shell.suiteCall('POST', '/api/orvane/restart-update', {});
      // The program ends while it answers: no answer is the expected one.
      return reply.offline || reply.restarting ? { ok: true } : reply;
    },
    after: () => {
      ui.restarting = true;
      draw(ui.ctx.shell.currentInfo());
      waitForReturn();
    },
  });
}

// Once the program answers again the page is loaded afresh: the new
// version may bring a new interface.
function waitForReturn() {
  const probe = async () => {
    const reply = await ui.ctx.shell.suiteCall('GET', '/api/orvane/sync/ping', null, 4000);
    if (!reply.offline) location.reload();
    else setTimeout(probe, 3000);
  };
  setTimeout(probe, 4000);
}
