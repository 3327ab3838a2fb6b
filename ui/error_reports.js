// Faults of the page itself are reported to the maker's service through the
// engine, at most a few a minute so a fault repeated at every poll does not
// flood it, and each distinct fault once per page load. The engine keeps a
// report it could not send and sends it later. The reports of this page
// load are listed (newest first) for the help screen.
import { emit, suiteCall } from '/orvane-shell.js';

const PER_MINUTE = 3;
const KEPT = 20;
const sentAt = [];
const seen = new Set();
const reports = [];

// The screen the fault happened on, from the address ("#printing").
function screenName() {
  const id = (location.hash || '').replace(/^#/, '').split('?')[0];
  return id || 'counter';
}

// The reports made since the page was loaded: {at, section, message,
// state: "sending" | "sent" | "saved" | "failed", note}.
export function reportedErrors() {
  return reports.slice();
}

export function reportError(section, message, stack) {
  const now = Date.now();
  while (sentAt.length && now - sentAt[0] > 60000) sentAt.shift();
  const text = String(message || 'Unexpected display issue').slice(0, 500);
  const key = `${section}|${text}`;
  if (sentAt.length >= PER_MINUTE || seen.has(key)) return false;
  sentAt.push(now);
  seen.add(key);
  const entry = { at: new Date(now).toLocaleTimeString(), section: `${section} (${screenName()})`, message: text, state: 'sending', note: '' };
  reports.unshift(entry);
  if (reports.length > KEPT) reports.pop();
  emit('error-reports', reportedErrors());
  suiteCall('POST', '/api/orvane/error-report', {
    section: entry.section,
    error_message: text,
    error_stack: String(stack || '').slice(0, 4000),
    url: location.href,
    user_agent: navigator.userAgent,
  }).then((reply) => {
    entry.state = !reply || reply.ok === false ? 'failed' : reply.sent === true ? 'sent' : 'saved';
    entry.note = (reply && (reply.message || reply.error)) || '';
    emit('error-reports', reportedErrors());
  });
  return true;
}

export function startErrorReports() {
  window.addEventListener('error', (e) => reportError('window', e.message || 'Unexpected display issue', e.error && e.error.stack));
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    reportError('promise', (r && r.message) || String(r || 'Unexpected display issue'), r && r.stack);
  });
}
