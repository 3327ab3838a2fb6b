// A recording stand-in for the print system's command-line tools, for the
// engine's PATH: `lpstat` lists the queues a test gives, and `lp` keeps each
// job's arguments and bytes (the engine deletes its print file as soon as
// lp returns). Start the engine with startEngine({ env: queue.env() }).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const LPSTAT = `#!/bin/sh
f="$TENDARO_PRINT_QUEUE/lpstat$1"
[ -f "$f" ] || { echo 'lpstat: No destinations added.'; exit 1; }
cat "$f"
`;

const LP = `#!/bin/sh
n=$(ls -d "$TENDARO_PRINT_QUEUE"/job-* 2>/dev/null | wc -l)
d="$TENDARO_PRINT_QUEUE/job-$n"; mkdir "$d"
for a in "$@"; do printf '%s\\n' "$a" >> "$d/args"; last=$a; done
cp "$last" "$d/data"
: > "$d/done"
if [ -f "$TENDARO_PRINT_QUEUE/lp-fails" ]; then cat "$TENDARO_PRINT_QUEUE/lp-fails"; exit 1; fi
echo "request id is job-$n (1 file(s))"
`;

// `printers`: [{name, uri, isDefault, offline}].
export function startRecordingPrintQueue(printers = []) {
  const dir = mkdtempSync(join(tmpdir(), 'tendaro-lp-'));
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  for (const [name, text] of [
    ['lp', LP],
    ['lpstat', LPSTAT],
  ]) {
    writeFileSync(join(bin, name), text);
    chmodSync(join(bin, name), 0o755);
  }
  if (printers.length) {
    writeFileSync(join(dir, 'lpstat-v'), printers.map((p) => `device for ${p.name}: ${p.uri || 'usb://stand-in'}\n`).join(''));
    writeFileSync(
      join(dir, 'lpstat-p'),
      printers.map((p) => `printer ${p.name} ${p.offline ? 'disabled since Tue 15 Dec 2026 09:00:00 EAT -' : 'is idle.  enabled since Tue 15 Dec 2026 09:00:00 EAT'}\n`).join(''),
    );
    writeFileSync(join(dir, 'lpstat-a'), printers.map((p) => `${p.name} accepting requests since Tue 15 Dec 2026 09:00:00 EAT\n`).join(''));
    const def = printers.find((p) => p.isDefault);
    if (def) writeFileSync(join(dir, 'lpstat-d'), `system default destination: ${def.name}\n`);
  }
  return {
    dir,
    env: () => ({ PATH: `${bin}:${process.env.PATH || '/usr/bin:/bin'}`, TENDARO_PRINT_QUEUE: dir }),
    // The jobs lp has taken whole so far: [{args: [...], data: Buffer,
    // queue, title, raw}].
    jobs() {
      return readdirSync(dir)
        .filter((n) => /^job-\d+$/.test(n) && existsSync(join(dir, n, 'done')))
        .sort((a, b) => Number(a.slice(4)) - Number(b.slice(4)))
        .map((n) => {
          const args = existsSync(join(dir, n, 'args')) ? readFileSync(join(dir, n, 'args'), 'utf8').split('\n').slice(0, -1) : [];
          const data = existsSync(join(dir, n, 'data')) ? readFileSync(join(dir, n, 'data')) : Buffer.alloc(0);
          const after = (flag) => (args.indexOf(flag) >= 0 ? args[args.indexOf(flag) + 1] : '');
          return { args, data, queue: after('-d'), title: after('-t'), raw: after('-o') === 'raw' };
        });
    },
    // Makes lp refuse every job with `message` (null accepts them again).
    refuse(message) {
      if (message === null) rmSync(join(dir, 'lp-fails'), { force: true });
      else writeFileSync(join(dir, 'lp-fails'), message);
    },
    stop: () => rmSync(dir, { recursive: true, force: true }),
  };
}
