// Small helpers without dependencies, shared by the browser tests' harness
// and the package check (tests/package), which runs without node_modules.
import { createServer } from 'node:net';

// A port nothing listens on now, from the system's ephemeral range.
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

// Polls `probe` until it gives a value (returned), or throws when the time
// is up.
export async function waitFor(probe, timeoutMs = 10000, pauseMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('Timed out waiting');
    await new Promise((r) => setTimeout(r, pauseMs));
  }
}
