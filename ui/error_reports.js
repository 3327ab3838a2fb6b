// Faults of the page itself are reported to the maker's service through the
// engine, at most a few a minute so a fault repeated at every poll does not
// flood it. The engine keeps a report it could not send for later.
import { suiteCall } from '/orvane-shell.js';

const PER_MINUTE = 3;
const sentAt = [];
const seen = new Set();

export function reportError(section, message, stack) {
  const now = Date.now();
  while (sentAt.length && now - sentAt[0] > 60000) sentAt.shift();
  const key = `${section}|${message}`;
  if (sentAt.length >= PER_MINUTE || seen.has(key)) return false;
  sentAt.push(now);
  seen.add(key);
  suiteCall('POST', '/api/orvane/error-report', {
    section,
    error_message: String(message || '').slice(0, 500),
    error_stack: String(stack || '').slice(0, 4000),
    url: location.href,
    user_agent: navigator.userAgent,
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
