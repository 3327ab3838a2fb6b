// Every screen of the interface, one entry each: its id (the address after
// "#", and the ids "nav-<id>" and "view-<id>"), label, icon, navigation
// group, what decides who sees it, its badge, and the module that draws it
// (loaded the first time the screen is opened).
//
// Who sees a screen: a counter screen is named by `view` in a staff
// member's allowed views; a suite screen by one of its `tabs` in the
// allowed suite tabs; `needs` adds an action the member must hold.
// `badge(state, info)` gives the number shown beside the label (0 hides it).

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
  { id: 'sales', label: 'Sales', icon: 'list-alt', group: 'counter', view: 'sales', load: () => import('./views/sales.js') },
  {
    id: 'fraud',
    label: 'Fraud log',
    icon: 'exclamation-triangle',
    group: 'counter',
    view: 'fraud',
    badge: (state) => count(state && state.kpis && state.kpis.fraudBlockedCount),
    badgeKind: 'stop',
    load: () => import('./views/fraud.js'),
  },
  { id: 'etims', label: 'eTIMS', icon: 'file-text-o', group: 'records', view: 'etims', load: () => import('./views/etims.js') },
  { id: 'catalogue', label: 'Catalogue', icon: 'cubes', group: 'records', view: 'catalogue', load: () => import('./views/catalogue.js') },
  { id: 'credit', label: 'Credit book', icon: 'book', group: 'records', view: 'credit', load: () => import('./views/credit.js') },
  { id: 'returns', label: 'Stock returns', icon: 'undo', group: 'records', view: 'returns', load: () => import('./views/returns.js') },
  { id: 'reports', label: 'Reports', icon: 'bar-chart', group: 'records', view: 'reports', load: () => import('./views/reports.js') },
  { id: 'settings', label: 'Settings', icon: 'cog', group: 'office', view: 'settings', needs: 'canManageSettings', load: () => import('./views/settings.js') },
  // ---- connections, messages and team sync ----
  { id: 'connections', label: 'Connections', icon: 'plug', group: 'office', tabs: ['integrations'], needs: 'canManageSettings', load: () => import('./views/connections.js') },
  { id: 'messages', label: 'Messages', icon: 'comments', group: 'office', tabs: ['messages'], load: () => import('./views/messages.js') },
  { id: 'sync', label: 'Team sync', icon: 'refresh', group: 'office', tabs: ['sync'], load: () => import('./views/sync.js') },
  // ---- end of connections, messages and team sync ----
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
