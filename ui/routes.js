// Every screen of the interface, one entry each: its id (the address after
// "#", and the ids "nav-<id>" and "view-<id>"), label, icon, navigation
// group, what decides who sees it, its badge, and the module that draws it
// (loaded the first time the screen is opened).
//
// Who sees a screen: a counter screen is named by `view` in a staff
// member's allowed views; a suite screen by one of its `tabs` in the
// allowed suite tabs; `needs` adds an action the member must hold.
// `badge(state, info)` gives the number shown beside the label (0 hides it).
// `shopComputerOnly` screens are not offered on other devices; `ownerOnly`
// screens only to the owner (full access, or staff access off).

import { waitingRequests } from './pairing.js';

export const GROUPS = [
  ['counter', 'Counter'],
  ['records', 'Records'],
  ['office', 'Shop office'],
];

const count = (n) => Math.max(0, Number(n) || 0);

export const ROUTES = [
  { id: 'counter', label: 'Counter', icon: 'shopping-cart', group: 'counter', view: 'counter', load: () => import('./views/counter.js') },
  {
    id: 'inbox',
    label: 'M-Pesa inbox',
    icon: 'inbox',
    group: 'counter',
    view: 'inbox',
    badge: (state) => count(state && state.kpis && state.kpis.unclaimedMpesaCount),
    load: () => import('./views/inbox.js'),
  },
  { id: 'sales', label: 'Sales', icon: 'list', group: 'counter', view: 'sales', load: () => import('./views/sales.js') },
  { id: 'etims', label: 'eTIMS', icon: 'file-text-o', group: 'records', view: 'etims', load: () => import('./views/etims.js') },
  {
    id: 'fraud',
    label: 'Fraud log',
    icon: 'exclamation-triangle',
    group: 'records',
    view: 'fraud',
    badge: (state) => count(state && state.kpis && state.kpis.fraudBlockedCount),
    badgeKind: 'stop',
    load: () => import('./views/fraud.js'),
  },
  { id: 'catalogue', label: 'Catalogue', icon: 'cubes', group: 'records', view: 'catalogue', load: () => import('./views/catalogue.js') },
  { id: 'credit', label: 'Credit book', icon: 'book', group: 'records', view: 'credit', load: () => import('./views/credit.js') },
  { id: 'returns', label: 'Returns', icon: 'undo', group: 'records', view: 'returns', load: () => import('./views/returns.js') },
  { id: 'reports', label: 'Reports', icon: 'bar-chart', group: 'records', view: 'reports', load: () => import('./views/reports.js') },
  // ---- the shop office: customers and messages first, then the shop's
  // own set-up, then the machine's care ----
  { id: 'customers', label: 'Customers', icon: 'address-book', group: 'office', tabs: ['customers'], load: () => import('./views/customers.js') },
  { id: 'messages', label: 'Messages', icon: 'comments', group: 'office', tabs: ['messages'], load: () => import('./views/messages.js') },
  { id: 'business', label: 'Business profile', icon: 'building', group: 'office', tabs: ['customers'], needs: 'canManageSettings', load: () => import('./views/business.js') },
  { id: 'staff', label: 'Staff', icon: 'users', group: 'office', tabs: ['staff'], needs: 'canManageUsers', load: () => import('./views/staff.js') },
  { id: 'settings', label: 'Settings', icon: 'cog', group: 'office', view: 'settings', needs: 'canManageSettings', load: () => import('./views/settings.js') },
  { id: 'connections', label: 'Connections', icon: 'plug', group: 'office', tabs: ['integrations'], needs: 'canManageSettings', load: () => import('./views/connections.js') },
  // Where the shop's M-Pesa payments come from: the owner's alone.
  { id: 'mpesa-connection', label: 'M-Pesa connection', icon: 'mobile', group: 'office', tabs: ['integrations'], ownerOnly: true, load: () => import('./views/mpesa_connection.js') },
  {
    id: 'paired-devices',
    label: 'Paired devices',
    icon: 'mobile',
    group: 'office',
    tabs: ['devices'],
    needs: 'canManageSettings',
    // Devices are paired at the shop computer only.
    shopComputerOnly: true,
    badge: () => waitingRequests().length,
    badgeKind: 'stop',
    load: () => import('./views/paired_devices.js'),
  },
  { id: 'printing', label: 'Printing', icon: 'print', group: 'office', tabs: ['hardware'], load: () => import('./views/printing.js') },
  { id: 'backups', label: 'Backups', icon: 'database', group: 'office', tabs: ['backups'], load: () => import('./views/backups.js') },
  { id: 'sync', label: 'Team sync', icon: 'exchange', group: 'office', tabs: ['sync'], load: () => import('./views/sync.js') },
  {
    id: 'updates',
    label: 'Updates',
    icon: 'refresh',
    group: 'office',
    tabs: ['updates'],
    badge: (state, info) => (info && info.update && info.update.readyToRestart === true ? 1 : 0),
    load: () => import('./views/updates.js'),
  },
  { id: 'support', label: 'Help & about', icon: 'life-ring', group: 'office', tabs: ['support', 'about'], load: () => import('./views/support.js') },
];

export function routeById(id) {
  return ROUTES.find((r) => r.id === id) || null;
}

// The counter screens a staff member can be given, for the staff screen's
// permission lists.
export function counterScreens() {
  return ROUTES.filter((r) => r.view).map((r) => ({ id: r.view, label: r.label }));
}

// The suite tabs, for the same lists.
export function suiteTabs() {
  const seen = new Map();
  for (const r of ROUTES) for (const t of r.tabs || []) if (!seen.has(t)) seen.set(t, r.label);
  return [...seen].map(([id, label]) => ({ id, label }));
}
