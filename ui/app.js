// The counter interface: header with the shop and its guard, navigation,
// the views, and the state that keeps them current. The state is asked for
// again after every action and every few seconds, so an M-Pesa confirmation
// pushed by the platform appears without a click.
import { getState } from './api.js';
import { canSee, can, permissionsOf, visibleRoutes } from './access.js';
import { startBell } from './bell.js';
import { showReceipt, toast } from './components.js';
import { startDevices } from './devices.js';
import { clear, h, icon } from './dom.js';
import { reportError, startErrorReports } from './error_reports.js';
import { startPairing } from './pairing.js';
import { GROUPS, ROUTES, routeById } from './routes.js';
import { startSession } from './session.js';
import * as shell from '/orvane-shell.js';

const POLL_MS = 4000;
const POLL_HIDDEN_MS = 15000;

// Badge glyphs by the names the engine gives them.
const BADGE_ICONS = { shield: 'shield', check: 'check', file: 'file-text', bolt: 'bolt' };

const app = {
  state: null,
  current: null,
  // Screen id -> {module, root} once a screen has been opened.
  mounted: new Map(),
  loading: new Map(),
  perms: permissionsOf(null),
  inFlight: null,
  queued: null,
  online: true,
  lastPoll: 0,
  faults: new Set(),
};

const ctx = {
  get state() {
    return app.state;
  },
  get perms() {
    return app.perms;
  },
  can: (action) => can(app.perms, action),
  refresh,
  go,
  toast,
  showReceipt,
  shell,
};

function el(id) {
  return document.getElementById(id);
}

// ---- state -------------------------------------------------------------

// Fetches the state anew. A caller that just changed something must see a
// state read after its change, so a request already under way is followed
// by one more rather than shared.
function refresh() {
  if (app.inFlight) {
    if (!app.queued) {
      app.queued = app.inFlight.then(() => {
        app.queued = null;
        return refresh();
      });
    }
    return app.queued;
  }
  app.inFlight = (async () => {
    let state;
    try {
      state = await getState();
    } catch {
      // No reply, a reply that hung past its time, or one that is not JSON.
      setOnline(false);
      return app.state;
    } finally {
      app.inFlight = null;
      app.lastPoll = Date.now();
    }
    app.state = normalise(state);
    setOnline(true);
    render();
    return app.state;
  })();
  return app.inFlight;
}

// Fills in what an older engine leaves out, so every view can rely on it.
function normalise(state) {
  const s = state && typeof state === 'object' ? state : {};
  const arrays = ['products', 'sales', 'inbox', 'etims', 'fraud', 'creditAccounts', 'stockReturns'];
  for (const name of arrays) if (!Array.isArray(s[name])) s[name] = [];
  s.settings = s.settings && typeof s.settings === 'object' ? s.settings : {};
  s.kpis = s.kpis && typeof s.kpis === 'object' ? s.kpis : {};
  s.guard = s.guard && typeof s.guard === 'object' ? s.guard : null;
  for (const name of ['latestReceiptHTML', 'latestThermal', 'defaultReportHTML']) if (typeof s[name] !== 'string') s[name] = '';
  return s;
}

function setOnline(online) {
  app.online = online;
  const dot = el('conn');
  dot.classList.toggle('is-offline', !online);
  dot.querySelector('span').textContent = online ? 'Live' : 'Offline';
  dot.title = online ? 'Connected to the Tendaro engine' : 'The Tendaro engine is not answering';
}

function poll() {
  const wait = document.hidden ? POLL_HIDDEN_MS : POLL_MS;
  if (!app.inFlight && Date.now() - app.lastPoll >= wait - 100) refresh();
}

// ---- header ------------------------------------------------------------

function renderHeader(state) {
  const s = state.settings;
  el('shop-name').textContent = s.shopName || 'Tendaro';
  el('shop-tagline').textContent = s.tagline || '';
  document.title = `${s.shopName || 'Tendaro'} · Tendaro counter`;
  const logo = el('shop-logo');
  if (s.logoDataURI && s.logoDataURI.trim()) {
    logo.src = s.logoDataURI;
    logo.hidden = false;
    el('shop-crest').hidden = true;
  } else {
    logo.hidden = true;
    logo.removeAttribute('src');
    el('shop-crest').hidden = false;
  }
  applyBrand(s.brandColor);

  const guard = state.guard;
  const shield = el('shield');
  if (!guard) {
    shield.hidden = true;
  } else {
    shield.hidden = false;
    const pct = Math.max(0, Math.min(100, Number(guard.shieldPct) || 0));
    const shown = Number.isInteger(pct) ? String(pct) : pct.toFixed(1);
    el('shield-pct').textContent = `${shown}%`;
    el('shield-ring').style.setProperty('--pct', String(pct));
    el('shield-title').textContent = guard.shieldTitle || '';
    shield.classList.toggle('is-alert', pct < 100);
    shield.title = `M-Pesa shield: ${shown}% of M-Pesa sales matched to genuine confirmations`;
  }

  const badges = el('badges');
  clear(badges);
  for (const b of guard && Array.isArray(guard.badges) ? guard.badges : []) {
    const on = b.unlocked === true;
    const badge = h(
      'li',
      {
        class: `badge${on ? ' is-on' : ''}`,
        title: `${b.title}: ${b.desc}${on ? '' : ' (not yet earned)'}`,
        dataset: { badge: b.id },
        style: on && brandLook(b.color) ? { '--badge': brandLook(b.color).brand, '--badge-text': brandLook(b.color).text } : null,
      },
      icon(BADGE_ICONS[b.icon] || 'certificate'),
      h('span', { class: 'badge-title', text: b.title }),
    );
    badges.append(badge);
  }

  renderBadges(state);
}

// The shop's colour drives the accents. Text on it is white only where
// white reads (4.5:1), dark otherwise; where the colour itself is text on
// white (links, the chosen tab) it is darkened until it reads.
function applyBrand(colour) {
  const look = brandLook(colour);
  const root = document.documentElement.style;
  if (!look) {
    root.removeProperty('--brand');
    root.removeProperty('--brand-ink');
    root.removeProperty('--brand-text');
    brandDocuments(null);
    return;
  }
  root.setProperty('--brand', look.brand);
  root.setProperty('--brand-ink', look.ink);
  root.setProperty('--brand-text', look.text);
  brandDocuments(String(colour).trim(), look);
}

const DARK_INK = '#0f172a';

function brandLook(colour) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(colour || '').trim());
  if (!m) return null;
  const full = m[1].length === 3 ? m[1].replace(/./g, (c) => c + c) : m[1];
  const rgb = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
  const brand = `#${full.toLowerCase()}`;
  const l = luminance(rgb);
  let ink = '#ffffff';
  if (contrast(l, 1) < 4.5) ink = contrast(l, luminance([15, 23, 42])) >= 4.5 ? DARK_INK : '#000000';
  // As text: on white and on the light brand tints of chips and tabs.
  const tint = rgb.map((c) => Math.round(255 - (255 - c) * 0.12));
  const tintL = luminance(tint);
  let text = rgb;
  for (let k = 0.92; contrast(luminance(text), tintL) < 4.6 && k > 0; k -= 0.08) text = rgb.map((c) => Math.round(c * k));
  return { brand, ink, text: `rgb(${text.join(', ')})` };
}

function luminance(rgb) {
  const lin = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
}

function contrast(a, b) {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// The engine's documents carry the shop's colour in their own styles (white
// headings on it, figures in it). On screen, the same readable pair is used
// where the colour is light; printed pages are the engine's own.
const documentSheet = typeof CSSStyleSheet === 'function' && 'adoptedStyleSheets' in document ? new CSSStyleSheet() : null;
if (documentSheet) document.adoptedStyleSheets = [...document.adoptedStyleSheets, documentSheet];

function brandDocuments(stored, look) {
  if (!documentSheet) return;
  if (!stored || !look || !/^#[0-9a-f]+$/i.test(stored)) {
    documentSheet.replaceSync('');
    return;
  }
  const rules = [];
  for (const name of new Set([stored, stored.toLowerCase(), look.brand])) {
    rules.push(`.doc-view [style*="background:${name}"] { color: ${look.ink} !important; }`);
    rules.push(`.doc-view [style*="color:${name}"]:not([style*="background:${name}"]) { color: ${look.text} !important; }`);
  }
  documentSheet.replaceSync(rules.join('\n'));
}

// ---- screens ------------------------------------------------------------

// The navigation: the screens the signed-in staff member may see, in their
// groups. Rebuilt when the member changes.
function buildNav() {
  const nav = el('nav');
  clear(nav);
  const visible = visibleRoutes(app.perms);
  let index = 0;
  for (const [group, title] of GROUPS) {
    const routes = visible.filter((r) => r.group === group);
    if (!routes.length) continue;
    const headingId = `nav-group-${group}`;
    const section = h('div', { class: 'nav-section', role: 'group', 'aria-labelledby': headingId }, h('div', { class: 'nav-group', id: headingId, text: title }));
    for (const route of routes) {
      index += 1;
      section.append(
        h(
          'a',
          {
            href: `#${route.id}`,
            class: 'nav-link',
            id: `nav-${route.id}`,
            dataset: { view: route.id },
            title: index < 10 ? `${route.label} (Alt+${index})` : route.label,
          },
          icon(route.icon),
          h('span', { class: 'nav-label', text: route.label }),
          route.badge ? h('span', { class: `nav-count${route.badgeKind ? ` nav-count--${route.badgeKind}` : ''}`, id: `nav-count-${route.id}`, hidden: true }) : null,
        ),
      );
    }
    nav.append(section);
  }
  markActive();
  if (app.state) renderBadges(app.state);
}

function renderBadges(state) {
  const info = shell.currentInfo();
  for (const route of ROUTES) {
    if (!route.badge) continue;
    const count = el(`nav-count-${route.id}`);
    if (!count) continue;
    const n = Number(route.badge(state, info)) || 0;
    count.textContent = n ? String(n) : '';
    count.hidden = !n;
  }
}

function allowed(route) {
  return route && canSee(route, app.perms);
}

function firstVisible() {
  return visibleRoutes(app.perms)[0] || null;
}

function routeFromHash() {
  const id = (location.hash || '').replace(/^#/, '').split('?')[0];
  return routeById(id) || ROUTES[0];
}

function go(id, params) {
  const route = routeById(id) || ROUTES[0];
  app.pendingParams = params || null;
  if (location.hash !== `#${route.id}`) location.hash = route.id;
  else show(route);
}

function load(route) {
  if (!app.loading.has(route.id)) {
    app.loading.set(
      route.id,
      route.load().then(
        (m) => m.default,
        (e) => {
          app.loading.delete(route.id);
          throw e;
        },
      ),
    );
  }
  return app.loading.get(route.id);
}

async function show(route) {
  if (!allowed(route)) {
    const first = firstVisible();
    if (!first) {
      hideAll();
      app.current = null;
      return;
    }
    if (first.id !== route.id) {
      go(first.id);
      return;
    }
  }
  app.current = route;
  markActive();
  let view;
  try {
    view = await load(route);
  } catch (e) {
    reportFault(`the ${route.label} screen`, e);
    return;
  }
  // Another screen was chosen while this one loaded.
  if (app.current !== route) return;
  const main = el('main');
  if (!app.mounted.has(route.id)) {
    const root = h('div', { class: `view view--${route.id}`, id: `view-${route.id}`, hidden: true });
    main.append(root);
    app.mounted.set(route.id, { view, root });
    guarded(`the ${route.label} screen`, () => view.mount(root, ctx));
    if (app.state && view.update) guarded(`the ${route.label} screen`, () => view.update(app.state, ctx));
  }
  for (const [id, m] of app.mounted) m.root.hidden = id !== route.id;
  const params = app.pendingParams;
  app.pendingParams = null;
  if (view.shown) guarded(`the ${route.label} screen`, () => view.shown(params, ctx));
  const active = document.getElementById(`nav-${route.id}`);
  if (active && active.scrollIntoView) active.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function hideAll() {
  for (const m of app.mounted.values()) m.root.hidden = true;
  markActive();
}

function markActive() {
  for (const link of document.querySelectorAll('.nav-link')) {
    const on = !!app.current && link.dataset.view === app.current.id;
    link.classList.toggle('is-active', on);
    if (on) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
}

// A new staff member (or none): the navigation follows, and a screen the
// member may not see is left for the first one allowed.
function sessionChanged(config) {
  app.perms = permissionsOf(config);
  document.body.classList.toggle('is-locked', !!(config && config.enabled && !app.perms.signedIn));
  buildNav();
  const wanted = routeFromHash();
  if (!app.current || app.current.id !== wanted.id || !allowed(app.current)) show(wanted);
  for (const [id, m] of app.mounted) {
    if (m.view.session) guarded(`the ${id} screen`, () => m.view.session(app.perms, ctx));
  }
}

// Each part of the page is drawn on its own: a fault in one is reported
// and leaves the others (and the connection state) as they are.
function render() {
  if (!app.state) return;
  guarded('the header', () => renderHeader(app.state));
  for (const [id, m] of app.mounted) {
    if (m.view.update) guarded(`the ${routeById(id).label} screen`, () => m.view.update(app.state, ctx));
  }
}

function guarded(what, work) {
  try {
    work();
  } catch (e) {
    reportFault(what, e);
  }
}

// A fault of the page itself: said once in a toast (not again at every
// poll) and kept in the console for whoever looks into it.
function reportFault(what, e) {
  const text = `Part of the page could not be shown (${what}): ${(e && e.message) || e}`;
  console.error(text, e);
  reportError(what, (e && e.message) || String(e), e && e.stack);
  if (app.faults.has(text)) return;
  app.faults.add(text);
  toast(text, 'error');
}

function onKey(e) {
  if (e.altKey && !e.ctrlKey && !e.metaKey && /^[1-9]$/.test(e.key)) {
    const route = visibleRoutes(app.perms)[Number(e.key) - 1];
    if (route) {
      e.preventDefault();
      go(route.id);
    }
  }
}

// The skip link goes to the open view's content. (Followed as a link it
// would change the address to "#main", which is not a view.)
function skipToContent(e) {
  e.preventDefault();
  const mounted = app.current && app.mounted.get(app.current.id);
  const root = mounted && mounted.root;
  const heading = root && root.querySelector('h1, h2');
  const target = heading || el('main');
  if (!target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
  target.focus();
}

function start() {
  buildNav();
  document.querySelector('.skip').addEventListener('click', skipToContent);
  window.addEventListener('hashchange', () => show(routeFromHash()));
  window.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) refresh();
  });
  shell.on('session', sessionChanged);
  shell.on('info', () => app.state && renderBadges(app.state));
  shell.on('pairing-waiting', () => app.state && renderBadges(app.state));
  startPairing(ctx);
  startErrorReports();
  startBell(ctx);
  startDevices(ctx);
  startSession(ctx);
  show(routeFromHash());
  refresh();
  setInterval(poll, 1000);
}

start();
