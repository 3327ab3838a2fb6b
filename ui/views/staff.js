// Staff: turning staff access on and off (with the owner's PIN), the sign-in
// at start and the idle lock, the staff accounts with their roles, PINs and
// own permissions, the roles, and the record of sign-ins and changes.
import { ACTIONS, expandList } from '../access.js';
import { card, openDialog, sectionHead, toast } from '../components.js';
import { alertBox, button, field, h, input, pill, select, table } from '../dom.js';
import { confirmAction, keyedList, runAction } from '../forms.js';
import { counterScreens, suiteTabs } from '../routes.js';

const view = { id: 'staff', mount, shown, session: redraw };
export default view;

export const ACTION_LABELS = {
  canCreate: 'Create records (sales, products, payments)',
  canEdit: 'Edit records',
  canDelete: 'Delete records',
  canExport: 'Export and download data',
  canPrint: 'Print receipts and reports',
  canViewFinancials: 'See financial figures',
  canManageSettings: 'Change the shop settings',
  canManageUsers: 'Manage staff and roles',
};

const PIN_RULE = 'A PIN is 4 to 8 digits.';
const isPin = (text) => /^[0-9]{4,8}$/.test(text);

let ui = null;

function config() {
  return ui.ctx.shell.currentConfig() || { roles: [], users: [], auditLog: [] };
}

function roles() {
  const c = config();
  return Array.isArray(c.roles) ? c.roles.filter((r) => r && typeof r === 'object') : [];
}

function users() {
  const c = config();
  return Array.isArray(c.users) ? c.users.filter((u) => u && typeof u === 'object') : [];
}

function roleOf(roleId) {
  const id = String(roleId || '').toLowerCase();
  return roles().find((r) => String(r.id || '').toLowerCase() === id) || null;
}

const isOwner = (u) => u.active !== false && String(u.roleId || '').toLowerCase() === 'admin';

// ---- saving ----------------------------------------------------------------

// Sends the whole staff configuration with `changes` over what is stored.
// Once staff access is on, a member without the right to manage staff (or
// one whose session the engine lost) is asked for the owner's PIN, as the
// engine asks.
async function save(changes, note, adminPin = '') {
  const c = config();
  const shell = ui.ctx.shell;
  const body = {
    token: shell.token(),
    enabled: !!c.enabled,
    requireLoginOnStart: !!c.requireLoginOnStart,
    autoLockMinutes: Number(c.autoLockMinutes) || 0,
    roles: roles(),
    users: users().map(({ hasPin, ...u }) => u),
    auditNote: note,
    ...changes,
  };
  if (adminPin) body.adminPin = adminPin;
  let reply = await shell.suiteCall('POST', '/api/orvane/rbac/save', body);
  if (!reply.ok && reply.rbacDenied && c.enabled && !adminPin) {
    const pin = await askOwnerPin(reply.error);
    if (!pin) return { ok: false, error: reply.error };
    reply = await shell.suiteCall('POST', '/api/orvane/rbac/save', { ...body, adminPin: pin });
  }
  if (reply.ok) shell.acceptConfig(reply);
  // An owner PIN that is easy to guess is saved, with the engine's advice.
  if (reply.ok && reply.warning) toast(reply.warning, 'warn');
  return reply;
}

// The owner's PIN for one save, asked with the engine's words.
function askOwnerPin(message) {
  return new Promise((resolve) => {
    let answer = '';
    const pin = input({ type: 'password', name: 'admin-pin', inputmode: 'numeric', maxlength: '8' });
    const alert = alertBox();
    const d = openDialog({ title: 'Owner PIN', className: 'staff-dialog', onClose: () => resolve(answer) });
    const ok = button('Approve', { class: 'btn btn--primary', name: 'approve' }, 'check');
    const approve = () => {
      const v = pin.value.trim();
      if (!isPin(v)) {
        alert.show('error', PIN_RULE);
        pin.focus();
        return;
      }
      answer = v;
      d.close();
    };
    ok.addEventListener('click', approve);
    pin.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        approve();
      }
    });
    const cancel = button('Cancel', { class: 'btn' });
    cancel.addEventListener('click', () => d.close());
    d.body.append(h('p', { text: message || 'The owner PIN approves this change.' }), field('Owner PIN', pin), alert);
    d.footer.append(cancel, ok);
    pin.focus();
  });
}

// ---- staff access ------------------------------------------------------------

function accessCard() {
  const a = {};
  a.status = h('div', { class: 'staff-status' });
  a.devices = h('p', { class: 'staff-devices', hidden: true });
  a.enabled = h('input', { type: 'checkbox', name: 'staff-enabled', id: 'staff-enabled' });
  a.requireLogin = h('input', { type: 'checkbox', name: 'require-login', id: 'staff-require-login' });
  a.lock = input({ type: 'number', name: 'auto-lock', min: '0', max: '1440', step: '1', inputmode: 'numeric', class: 'num' });
  a.ownerPin = input({ type: 'password', name: 'owner-pin', inputmode: 'numeric', maxlength: '8', autocomplete: 'new-password' });
  a.ownerPin2 = input({ type: 'password', name: 'owner-pin-again', inputmode: 'numeric', maxlength: '8', autocomplete: 'new-password' });
  a.ownerBox = h(
    'div',
    { class: 'staff-owner-pin', hidden: true },
    h('p', { class: 'card-note', text: 'Before staff access goes on, the owner account needs a PIN: the owner signs in with it and it approves staff changes.' }),
    h('div', { class: 'form-grid form-grid--2' }, field('Owner PIN', a.ownerPin, PIN_RULE), field('Owner PIN again', a.ownerPin2)),
  );
  a.alert = alertBox();
  a.save = button('Save staff access', { class: 'btn btn--primary', name: 'save-access' }, 'check');
  a.enabled.addEventListener('change', () => drawOwnerBox());
  a.save.addEventListener('click', () => saveAccess());
  ui.access = a;
  return card(
    'Staff access',
    'shield',
    a.status,
    a.devices,
    h('label', { class: 'check-row', for: 'staff-enabled' }, a.enabled, h('span', { text: 'Staff sign in with their own account and PIN' })),
    h('label', { class: 'check-row', for: 'staff-require-login' }, a.requireLogin, h('span', { text: 'Ask for a sign-in each time the counter is opened' })),
    field('Lock after this many idle minutes', a.lock, '0 never locks. A locked counter asks for a sign-in again.'),
    a.ownerBox,
    a.alert,
    h('div', { class: 'actions-row' }, a.save),
  );
}

// The owner account that would take the PIN: the signed-in one when it is
// an owner, else the first active owner.
function ownerAccount() {
  const me = ui.ctx.shell.currentUser();
  const list = users();
  return (me && list.find((u) => u.id === me.id && isOwner(u))) || list.find(isOwner) || null;
}

function ownerNeedsPin() {
  return !users().some((u) => isOwner(u) && u.hasPin);
}

function drawOwnerBox() {
  const a = ui.access;
  a.ownerBox.hidden = !(a.enabled.checked && !config().enabled && ownerNeedsPin());
}

function drawAccess() {
  const a = ui.access;
  const c = config();
  a.status.replaceChildren(
    c.enabled ? pill('Staff access is on', 'ok') : pill('Staff access is off', 'warn'),
    h('span', { class: 'muted', text: c.enabled ? ' Every sale and change is made by a signed-in member of staff.' : ' Anyone who opens the counter can sell, change settings and export.' }),
  );
  const info = ui.ctx.shell.currentInfo();
  const others = Math.max(0, Number(info && info.otherDevices) || 0);
  a.devices.hidden = !!c.enabled || others === 0;
  a.devices.textContent = others === 1 ? 'Another device on the shop network used the program in the last few minutes.' : `${others} other devices on the shop network used the program in the last few minutes.`;
  // The form follows the stored values unless the owner is changing them.
  if (!a.dirty) {
    a.enabled.checked = !!c.enabled;
    a.requireLogin.checked = !!c.requireLoginOnStart;
    a.lock.value = String(Number(c.autoLockMinutes) || 0);
  }
  drawOwnerBox();
}

async function saveAccess() {
  const a = ui.access;
  await runAction({
    button: a.save,
    alert: a.alert,
    work: async () => {
      const minutesText = a.lock.value.trim();
      const minutes = minutesText === '' ? 0 : Number(minutesText);
      if (!Number.isInteger(minutes) || minutes < 0 || minutes > 1440) return { ok: false, error: 'The idle minutes are a whole number from 0 to 1440.' };
      const changes = { enabled: a.enabled.checked, requireLoginOnStart: a.requireLogin.checked, autoLockMinutes: minutes };
      let note = 'Changed the staff access settings';
      if (a.enabled.checked && !config().enabled) {
        note = 'Turned staff access on';
        if (ownerNeedsPin()) {
          const pin = a.ownerPin.value.trim();
          if (!isPin(pin)) return { ok: false, error: `Set the owner PIN first. ${PIN_RULE}` };
          if (pin !== a.ownerPin2.value.trim()) return { ok: false, error: 'The two owner PINs differ.' };
          const owner = ownerAccount();
          if (!owner) return { ok: false, error: 'There is no active Owner / Administrator account to take the PIN.' };
          changes.users = users().map(({ hasPin, ...u }) => (u.id === owner.id ? { ...u, pin } : u));
        }
      } else if (!a.enabled.checked && config().enabled) {
        note = 'Turned staff access off';
      }
      return save(changes, note);
    },
    success: (reply) => (reply.enabled ? 'Staff access is on.' : 'Staff access is off.'),
    after: () => {
      a.ownerPin.value = '';
      a.ownerPin2.value = '';
      a.dirty = false;
      drawAccess();
    },
  });
}

// ---- accounts ------------------------------------------------------------------

function usersCard() {
  ui.userList = h('div', { class: 'keyed-list staff-users' });
  ui.userAlert = alertBox();
  const add = button('Add a member of staff', { class: 'btn btn--primary', name: 'add-user' }, 'user-plus');
  add.addEventListener('click', () => editUser(null));
  return card('Staff accounts', 'users', h('p', { class: 'card-note', text: 'Each member signs in with their own account. A suspended account cannot sign in; its record stays.' }), ui.userAlert, ui.userList, h('div', { class: 'actions-row' }, add));
}

function drawUsers() {
  const me = ui.ctx.shell.currentUser();
  keyedList(
    ui.userList,
    users().map((u) => ({ ...u, roleName: (roleOf(u.roleId) || {}).name || u.roleId || '', me: !!(me && me.id === u.id) })),
    (u) => u.id,
    (u) => {
      const suspended = u.active === false;
      const edit = button('Edit', { class: 'btn btn--small', name: 'edit-user', 'aria-label': `Edit ${u.name || u.username}` }, 'pencil');
      edit.addEventListener('click', () => editUser(u.id));
      const toggle = button(suspended ? 'Reactivate' : 'Suspend', { class: `btn btn--small${suspended ? '' : ' btn--ghost'}`, name: suspended ? 'reactivate-user' : 'suspend-user', 'aria-label': `${suspended ? 'Reactivate' : 'Suspend'} ${u.name || u.username}` }, suspended ? 'check' : 'ban');
      toggle.hidden = u.me && !suspended;
      toggle.addEventListener('click', () => setActive(u.id, suspended, toggle));
      return h(
        'div',
        { class: `keyed-row staff-user${suspended ? ' is-suspended' : ''}`, dataset: { id: u.id } },
        h(
          'div',
          { class: 'grow' },
          h('div', { class: 'staff-user-name' }, h('strong', { text: u.name || u.username || u.id }), u.me ? h('span', { class: 'muted', text: ' (you)' }) : null),
          h('div', { class: 'muted', text: `${u.username || ''} · ${u.roleName}` }),
        ),
        h(
          'div',
          { class: 'staff-user-pills' },
          suspended ? pill('Suspended', 'stop') : pill('Active', 'ok'),
          u.hasPin ? pill('PIN set', 'muted') : pill('No PIN', 'warn'),
          u.useCustomPermissions ? pill('Own permissions', 'muted') : null,
        ),
        h('div', { class: 'staff-user-actions' }, edit, toggle),
      );
    },
    'No staff accounts yet.',
  );
}

async function setActive(id, active, btn) {
  const u = users().find((x) => x.id === id);
  if (!u) return;
  if (!active) {
    const sure = await confirmAction({ title: `Suspend ${u.name || u.username}?`, text: 'The account can no longer sign in, and a session it has open stops working at once. You can reactivate it later.', confirmLabel: 'Suspend', danger: true });
    if (!sure) return;
  }
  await runAction({
    button: btn,
    alert: ui.userAlert,
    work: () => save({ users: users().map(({ hasPin, ...x }) => (x.id === id ? { ...x, active } : x)) }, `${active ? 'Reactivated' : 'Suspended'} the account ${u.username || u.name}`),
    success: `${u.name || u.username} is ${active ? 'active again' : 'suspended'}.`,
  });
}

// The lists a member's own permissions start from: the role's, expanded.
function startingPermissions(u, role) {
  const source = u && u.useCustomPermissions ? u : role || {};
  const actions = (u && u.useCustomPermissions ? u.actions : role && role.actions) || {};
  return { views: expandList(source.allowedViews), tabs: expandList(source.allowedSuiteTabs), actions };
}

function checkList(legend, items, chosen, name) {
  const boxes = items.map((it) => {
    const box = h('input', { type: 'checkbox', name, value: it.id, checked: chosen === '*' || (chosen instanceof Set ? chosen.has(it.id) : !!chosen[it.id]) });
    return { box, row: h('label', { class: 'check-row' }, box, h('span', { text: it.label })) };
  });
  const set = h('fieldset', { class: 'staff-checks' }, h('legend', { text: legend }), h('div', { class: 'staff-check-grid' }, boxes.map((b) => b.row)));
  // What this screen does not offer is kept as it was ("*" stays "*" while
  // everything is ticked), so a list names screens added later too.
  const offered = new Set(items.map((it) => it.id));
  const kept = chosen instanceof Set ? [...chosen].filter((id) => !offered.has(id)) : [];
  set.values = () => {
    const ticked = boxes.filter((b) => b.box.checked).map((b) => b.box.value);
    if (chosen === '*' && ticked.length === boxes.length) return ['*'];
    return [...ticked, ...kept];
  };
  return set;
}

function editUser(id) {
  const existing = id ? users().find((u) => u.id === id) : null;
  const f = {
    name: input({ name: 'user-name', maxlength: '80', value: existing ? existing.name || '' : '', autocomplete: 'off' }),
    username: input({ name: 'user-username', maxlength: '40', value: existing ? existing.username || '' : '', autocapitalize: 'none', spellcheck: 'false' }),
    role: select(roles().map((r) => [r.id, r.name || r.id]), { name: 'user-role' }),
    pin: input({ type: 'password', name: 'user-pin', inputmode: 'numeric', maxlength: '8', autocomplete: 'new-password' }),
    custom: h('input', { type: 'checkbox', name: 'user-custom', id: `user-custom-${Math.random().toString(36).slice(2, 8)}` }),
  };
  f.role.value = existing ? existing.roleId || '' : (roles().find((r) => r.id === 'cashier') || roles()[0] || {}).id || '';
  f.custom.checked = !!(existing && existing.useCustomPermissions);
  const permsHost = h('div', { class: 'staff-perms' });
  let lists = null;
  const drawPerms = () => {
    permsHost.hidden = !f.custom.checked;
    if (!f.custom.checked) return;
    const start = startingPermissions(existing && existing.useCustomPermissions ? existing : null, roleOf(f.role.value));
    lists = {
      views: checkList('Counter screens', counterScreens(), start.views, 'user-views'),
      tabs: checkList('Shop office screens', suiteTabs(), start.tabs, 'user-tabs'),
      actions: checkList('What the member may do', ACTIONS.map((a) => ({ id: a, label: ACTION_LABELS[a] || a })), start.actions, 'user-actions'),
    };
    permsHost.replaceChildren(lists.views, lists.tabs, lists.actions);
  };
  f.custom.addEventListener('change', drawPerms);
  f.role.addEventListener('change', () => {
    const role = roleOf(f.role.value);
    roleNote.textContent = (role && role.description) || '';
  });
  const roleNote = h('div', { class: 'hint', text: (roleOf(f.role.value) || {}).description || '' });
  drawPerms();
  const alert = alertBox();
  const d = openDialog({ title: existing ? `Edit ${existing.name || existing.username}` : 'Add a member of staff', className: 'staff-dialog' });
  const saveBtn = button(existing ? 'Save changes' : 'Add the account', { class: 'btn btn--primary', name: 'save-user' }, 'check');
  const cancel = button('Cancel', { class: 'btn' });
  cancel.addEventListener('click', () => d.close());
  d.body.append(
    h(
      'div',
      { class: 'form-grid form-grid--2' },
      field('Name', f.name),
      field('Username', f.username, 'Used to tell accounts apart; no two alike.'),
      h('div', { class: 'field field--wide' }, h('label', { for: (f.role.id = `user-role-${Math.random().toString(36).slice(2, 8)}`), text: 'Role' }), f.role, roleNote),
      field(existing ? 'New PIN' : 'PIN', f.pin, existing ? `${PIN_RULE} Leave empty to keep the PIN${existing.hasPin ? '' : ' (none yet)'}.` : `${PIN_RULE} Leave empty for an account without a PIN.`, 'field--wide'),
    ),
    h('label', { class: 'check-row', for: f.custom.id }, f.custom, h('span', { text: 'Own permissions instead of the role’s' })),
    permsHost,
    alert,
  );
  d.footer.append(cancel, saveBtn);
  saveBtn.addEventListener('click', () =>
    runAction({
      button: saveBtn,
      alert,
      work: async () => {
        const name = f.name.value.trim();
        const username = f.username.value.trim();
        const pin = f.pin.value.trim();
        if (!name) return { ok: false, error: 'Give the member’s name.' };
        if (!username) return { ok: false, error: 'Give a username.' };
        // Sign-in finds an account by its id or its username.
        const taken = (u) => [u.username, u.id].some((x) => String(x || '').toLowerCase() === username.toLowerCase());
        if (users().some((u) => u.id !== (existing && existing.id) && taken(u))) return { ok: false, error: `Another account already has the username ${username}.` };
        if (pin && !isPin(pin)) return { ok: false, error: PIN_RULE };
        // A new account's id is given by the engine.
        const { hasPin, ...before } = existing || { id: '', active: true, createdAt: stamp() };
        const next = { ...before, name, username, roleId: f.role.value, useCustomPermissions: f.custom.checked };
        if (pin) next.pin = pin;
        if (f.custom.checked && lists) {
          next.allowedViews = lists.views.values();
          next.allowedSuiteTabs = lists.tabs.values();
          const chosen = new Set(lists.actions.values());
          next.actions = Object.fromEntries(ACTIONS.map((a) => [a, chosen.has(a)]));
        }
        const list = users().map(({ hasPin, ...u }) => u);
        const all = existing ? list.map((u) => (u.id === existing.id ? next : u)) : [...list, next];
        return save({ users: all }, existing ? `Updated the account ${username}` : `Added the account ${username}`);
      },
      success: existing ? `${name()} saved.` : `${name()} added.`,
      after: () => d.close(),
    }),
  );
  function name() {
    return f.name.value.trim();
  }
  f.name.focus();
}

function stamp() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

// ---- roles and the audit log ---------------------------------------------------

function rolesCard() {
  ui.roleList = h('div', { class: 'staff-roles' });
  return card('Roles', 'id-badge', ui.roleList);
}

function drawRoles() {
  ui.roleList.replaceChildren(
    ...roles().map((r) => {
      const allowed = r.fullAccess ? ['Everything'] : ACTIONS.filter((a) => r.actions && r.actions[a]).map((a) => ACTION_LABELS[a] || a);
      return h(
        'div',
        { class: 'staff-role', dataset: { role: r.id } },
        h('h3', { text: r.name || r.id }),
        h('p', { text: r.description || '' }),
        h('p', { class: 'muted staff-role-can', text: allowed.length ? `May: ${allowed.join(', ').toLowerCase()}.` : 'May only look at the screens given.' }),
      );
    }),
  );
}

function auditCard() {
  ui.audit = h('div', { class: 'staff-audit' });
  return card('Sign-ins and changes', 'history', h('p', { class: 'card-note', text: 'The latest 100 entries, newest first.' }), ui.audit);
}

function drawAudit() {
  const log = Array.isArray(config().auditLog) ? config().auditLog : [];
  const wrap = table(
      [
        { label: 'When', cell: (e) => String(e.ts || ''), class: 'nowrap' },
        { label: 'Who', cell: (e) => String(e.actor || '') },
        { label: 'What', cell: (e) => String(e.event || '') },
      ],
      log.filter((e) => e && typeof e === 'object'),
      'Nothing recorded yet.',
    );
  // The log scrolls on its own: the keyboard reaches it too.
  Object.assign(wrap, { tabIndex: 0 });
  wrap.setAttribute('role', 'region');
  wrap.setAttribute('aria-label', 'Sign-ins and changes');
  ui.audit.replaceChildren(wrap);
}

// ---- the screen ------------------------------------------------------------------

function mount(root, ctx) {
  ui = { ctx };
  root.append(
    sectionHead('Staff', 'Who may use the counter and with what rights, and a record of sign-ins and changes.'),
    h('div', { class: 'suite-grid suite-grid--2' }, h('div', { class: 'staff-col' }, accessCard(), usersCard()), h('div', { class: 'staff-col' }, rolesCard(), auditCard())),
  );
  const markDirty = () => (ui.access.dirty = true);
  for (const el of [ui.access.enabled, ui.access.requireLogin, ui.access.lock]) el.addEventListener('input', markDirty);
  ctx.shell.on('info', () => ui && drawAccess());
  redraw();
}

function redraw() {
  if (!ui) return;
  drawAccess();
  drawUsers();
  drawRoles();
  drawAudit();
}

async function shown(params, ctx) {
  ui.access.dirty = false;
  await Promise.all([ctx.shell.loadConfig(), ctx.shell.loadInfo(true)]);
  redraw();
}

