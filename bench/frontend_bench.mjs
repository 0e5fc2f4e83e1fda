// Front-end figures: gzip size of the JavaScript the first page load fetches, and the time from
// navigation to an interactive document list over 10,000 documents in headless Chromium.
// Usage: node bench/frontend_bench.mjs BASE_URL   (server running with the built front end)
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', 'tavrin-prototype');
const require = createRequire(join(root, 'package.json'));
const { chromium } = require('@playwright/test');
const BASE = process.argv[2];
const DOCUMENTS = Number(process.env.FRONTEND_BENCH_DOCS ?? 10000);

// 1. Initial JavaScript: the entry script and the chunks index.html preloads.
const html = readFileSync(join(root, 'dist', 'index.html'), 'utf8');
const scripts = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]);
let gzip = 0;
for (const path of scripts) gzip += gzipSync(readFileSync(join(root, 'dist', path))).length;
console.log(`   initial JS: ${scripts.length} file(s), ${(gzip / 1024).toFixed(1)} KB gzip (target < 350 KB; three.js ${scripts.some((s) => s.includes('three')) ? 'IN' : 'not'} in it)`);

// 2. Seed the documents through the API.
async function api(path, body, cookie) {
  const response = await fetch(BASE + path, {
    method: body ? 'POST' : 'GET',
    headers: { 'Content-Type': 'application/json', ...(cookie ? { Cookie: cookie } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response;
}
// The same account the login scenario creates.
const user = { username: 'bench', display_name: 'Bench', password: 'bench-password' };
const status = await (await api('/api/auth/status')).json();
const login = status.needs_setup ? await api('/api/auth/setup', user) : await api('/api/auth/login', { username: user.username, password: user.password });
const cookie = login.headers.get('set-cookie').split(';')[0];
const existing = (await (await api('/api/documents/wps?page_size=1', undefined, cookie)).json()).total;
const started = Date.now();
const queue = Array.from({ length: Math.max(0, DOCUMENTS - existing) }, (_, i) => existing + i);
await Promise.all(Array.from({ length: 8 }, async () => {
  while (queue.length) {
    const i = queue.shift();
    await api('/api/wps', { wps_nr: `BENCH-${String(i).padStart(5, '0')}`, bezeichnung: `Bench joint ${i}`, schweissprozess: '135', werkstoffdicke: '10' }, cookie);
  }
}));
console.log(`   seeded to ${DOCUMENTS} documents in ${((Date.now() - started) / 1000).toFixed(1)} s`);

// 3. Navigation to an interactive list (rows shown and the search field accepting input), best of 5.
const browser = await chromium.launch({ executablePath: process.env.TAVRIN_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
const [name, value] = cookie.split('=');
await context.addCookies([{ name, value, url: BASE }]);
const page = await context.newPage();
const times = [];
for (let run = 0; run < 5; run++) {
  await page.goto('about:blank');
  const t0 = Date.now();
  await page.goto(`${BASE}/documents`);
  await page.getByTestId('document-row').first().waitFor();
  await page.getByTestId('search').fill('x');
  times.push(Date.now() - t0);
}
const total = await page.getByTestId('total').textContent();
await browser.close();
times.sort((a, b) => a - b);
console.log(`   navigation to interactive list (${total}): best ${times[0]} ms, median ${times[2]} ms (target < 1000 ms)`);
