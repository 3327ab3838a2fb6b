// What the signed-in staff member may see and do, worked out from the staff
// configuration the engine returns. The engine's gate is what refuses a
// request; this only hides what the member's role does not allow, so the
// screen offers nothing that would be refused.
import { ROUTES } from './routes.js';
import { onShopComputer } from './session.js';

// The role lists the engine passes through as markers, expanded into this
// interface's screens. The front desk sells and takes payments; finance
// reads the money side; "0" (a viewer with nothing assigned) sees the sales
// list only.
export const PRESETS = {
  __preset_frontdesk__: ['counter', 'inbox', 'sales', 'fraud', 'catalogue', 'credit', 'returns'],
  __preset_finance__: ['inbox', 'sales', 'fraud', 'etims', 'credit', 'returns', 'reports'],
  0: ['sales'],
};

export const ACTIONS = ['canCreate', 'canEdit', 'canDelete', 'canExport', 'canPrint', 'canViewFinancials', 'canManageSettings', 'canManageUsers'];

// A list of screens or tabs: "*" anywhere means all; a marker expands.
export function expandList(list) {
  if (!Array.isArray(list)) list = list == null ? [] : [list];
  const out = new Set();
  for (const raw of list) {
    const item = String(raw ?? '').trim();
    if (item === '*') return '*';
    if (Object.prototype.hasOwnProperty.call(PRESETS, item)) for (const v of PRESETS[item]) out.add(v);
    else if (item) out.add(item);
  }
  return out;
}

function roleOf(config, user) {
  const roles = config && Array.isArray(config.roles) ? config.roles : [];
  const id = String((user && user.roleId) || '').toLowerCase();
  return roles.find((r) => r && String(r.id || '').toLowerCase() === id) || null;
}

// The member's permissions: {signedIn, full, views, tabs, actions}. Without
// staff access everything is open; with it and nobody signed in, nothing is.
export function permissionsOf(config) {
  const all = { signedIn: false, full: true, views: '*', tabs: '*', actions: Object.fromEntries(ACTIONS.map((a) => [a, true])) };
  if (!config || !config.enabled) return { ...all, signedIn: !!(config && config.currentUser) };
  const user = config.currentUser && typeof config.currentUser === 'object' ? config.currentUser : null;
  if (!user || user.active === false) return { signedIn: false, full: false, views: new Set(), tabs: new Set(), actions: {} };
  const role = roleOf(config, user);
  if (String(user.roleId || '').toLowerCase() === 'admin' || (role && role.fullAccess === true)) return { ...all, signedIn: true };
  const custom = user.useCustomPermissions === true;
  const source = custom ? user : role || {};
  const actionSource = custom && user.actions && typeof user.actions === 'object' ? user.actions : (role && role.actions) || {};
  return {
    signedIn: true,
    full: false,
    views: expandList(source.allowedViews),
    tabs: expandList(source.allowedSuiteTabs),
    actions: Object.fromEntries(ACTIONS.map((a) => [a, actionSource[a] === true])),
  };
}

export function can(perms, action) {
  return !!(perms && perms.actions && perms.actions[action]);
}

function listHas(list, item) {
  return list === '*' || (list instanceof Set && list.has(item));
}

export function canSee(route, perms) {
  if (!perms) return false;
  if (route.needs && !can(perms, route.needs)) return false;
  if (route.shopComputerOnly && !onShopComputer()) return false;
  if (route.ownerOnly && !perms.full) return false;
  if (route.view) return listHas(perms.views, route.view);
  if (route.tabs) return route.tabs.some((t) => listHas(perms.tabs, t));
  return true;
}

export function visibleRoutes(perms) {
  return ROUTES.filter((r) => canSee(r, perms));
}
