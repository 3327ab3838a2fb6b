// The counter interface: header with the shop and its guard, navigation,
// the views, and the state that keeps them current. The state is asked for
// again after every action and every few seconds, so an M-Pesa confirmation
// pushed by the platform appears without a click.
import { getState } from './api.js';
import { showReceipt, toast } from './components.js';
import { clear, h, icon } from './dom.js';
import catalogue from './views/catalogue.js';
import counter from './views/counter.js';
import credit from './views/credit.js';
import etims from './views/etims.js';
import fraud from './views/fraud.js';
import inbox from './views/inbox.js';
import reports from './views/reports.js';
import returns from './views/returns.js';
import sales from './views/sales.js';
import settings from './views/settings.js';

const VIEWS = [counter, inbox, sales, etims, fraud, catalogue, credit, returns, reports, settings];
const POLL_MS = 4000;
const POLL_HIDDEN_MS = 15000;

// Badge glyphs by the names the engine gives them.
const BADGE_ICONS = { shield: 'shield', check: 'check', file: 'file-text', bolt: 'bolt' };

const app = {
  state: null,
  current: null,
  mounted: new Map(),
  inFlight: null,
  queued: null,
  online: true,
  lastPoll: 0,
};

const ctx = {
  get state() {
    return app.state;
  },
  refresh,
  go,
  toast,
  showReceipt,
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
    try {
      const state = await getState();
      app.state = normalise(state);
      setOnline(true);
      render();
    } catch {
      setOnline(false);
    } finally {
      app.inFlight = null;
      app.lastPoll = Date.now();
    }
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
        style: on && b.color ? { '--badge': b.color } : null,
      },
      icon(BADGE_ICONS[b.icon] || 'certificate'),
      h('span', { class: 'badge-title', text: b.title }),
    );
    badges.append(badge);
  }

  const unclaimed = Number(state.kpis.unclaimedMpesaCount) || 0;
  const count = el('nav-count-inbox');
  if (count) {
    count.textContent = unclaimed ? String(unclaimed) : '';
    count.hidden = !unclaimed;
  }
  const blocked = Number(state.kpis.fraudBlockedCount) || 0;
  const fraudCount = el('nav-count-fraud');
  if (fraudCount) {
    fraudCount.textContent = blocked ? String(blocked) : '';
    fraudCount.hidden = !blocked;
  }
}

// The shop's colour drives the accents; text on it turns dark when the
// colour is light, so buttons stay readable whatever the owner picks.
function applyBrand(colour) {
  const root = document.documentElement.style;
  const hex = String(colour || '').trim();
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex);
  if (!m) {
    root.removeProperty('--brand');
    root.removeProperty('--brand-ink');
    return;
  }
  const full = m[1].length === 3 ? m[1].replace(/./g, (c) => c + c) : m[1];
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16) / 255);
  const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const luminance = 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  root.setProperty('--brand', `#${full}`);
  root.setProperty('--brand-ink', luminance > 0.3 ? '#0f172a' : '#ffffff');
}

// ---- views -------------------------------------------------------------

function buildNav() {
  const nav = el('nav');
  VIEWS.forEach((view, index) => {
    const link = h(
      'a',
      {
        href: `#${view.id}`,
        class: 'nav-link',
        id: `nav-${view.id}`,
        dataset: { view: view.id },
        title: index < 9 ? `${view.label} (Alt+${index + 1})` : view.label,
      },
      icon(view.icon),
      h('span', { class: 'nav-label', text: view.label }),
      view.id === 'inbox' || view.id === 'fraud'
        ? h('span', { class: 'nav-count', id: `nav-count-${view.id}`, hidden: true })
        : null,
    );
    nav.append(link);
  });
}

function viewFromHash() {
  const id = (location.hash || '').replace(/^#/, '').split('?')[0];
  return VIEWS.find((v) => v.id === id) || VIEWS[0];
}

function go(id, params) {
  const view = VIEWS.find((v) => v.id === id) || VIEWS[0];
  app.pendingParams = params || null;
  if (location.hash !== `#${view.id}`) location.hash = view.id;
  else show(view);
}

function show(view) {
  const main = el('main');
  if (!app.mounted.has(view.id)) {
    const root = h('div', { class: `view view--${view.id}`, id: `view-${view.id}`, hidden: true });
    main.append(root);
    view.mount(root, ctx);
    app.mounted.set(view.id, root);
    if (app.state) view.update(app.state, ctx);
  }
  for (const [id, root] of app.mounted) root.hidden = id !== view.id;
  for (const link of document.querySelectorAll('.nav-link')) {
    const on = link.dataset.view === view.id;
    link.classList.toggle('is-active', on);
    if (on) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  app.current = view;
  const params = app.pendingParams;
  app.pendingParams = null;
  if (view.shown) view.shown(params, ctx);
  const active = document.getElementById(`nav-${view.id}`);
  if (active && active.scrollIntoView) active.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function render() {
  if (!app.state) return;
  renderHeader(app.state);
  for (const view of VIEWS) {
    if (app.mounted.has(view.id)) view.update(app.state, ctx);
  }
}

function onKey(e) {
  if (e.altKey && !e.ctrlKey && !e.metaKey && /^[1-9]$/.test(e.key)) {
    const view = VIEWS[Number(e.key) - 1];
    if (view) {
      e.preventDefault();
      go(view.id);
    }
  }
}

function start() {
  buildNav();
  window.addEventListener('hashchange', () => show(viewFromHash()));
  window.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) refresh();
  });
  show(viewFromHash());
  refresh();
  setInterval(poll, 1000);
}

start();
