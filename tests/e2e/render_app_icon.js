// Draws ui/app-icon.png (the icon the program serves as "/app-icon.png" and
// "/favicon.ico", and the page's touch icon) from ui/icon.svg with the same
// headless Chromium the browser tests use:
//   cd tests/e2e && node render_app_icon.js
// The shield sits on white, edge to edge: a touch icon must be opaque (a
// phone fills transparent parts with black) and the phone rounds the corners.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './harness.js';

const SIZE = 256;
const ui = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const svg = readFileSync(join(ui, 'icon.svg'), 'utf8');

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE }, deviceScaleFactor: 1 });
  const source = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
  await page.setContent(
    `<!doctype html><html><body style="margin:0;background:#fff">` +
      `<img src="${source}" width="${SIZE}" height="${SIZE}" style="display:block" alt=""></body></html>`,
  );
  await page.locator('img').evaluate((img) => img.decode());
  await page.screenshot({ path: join(ui, 'app-icon.png'), clip: { x: 0, y: 0, width: SIZE, height: SIZE } });
} finally {
  await browser.close();
}
