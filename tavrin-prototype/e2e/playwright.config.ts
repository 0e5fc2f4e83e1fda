import { defineConfig } from '@playwright/test';

// One real server with a fresh data directory, started by scripts/test-frontend.sh or by this config.
const port = Number(process.env.TAVRIN_E2E_PORT ?? '9871');
const dataDir = process.env.TAVRIN_E2E_DATA_DIR ?? `/tmp/tavrin-e2e-${port}`;
const server = process.env.TAVRIN_BIN ?? '../../build/launcher/tavrin';

export default defineConfig({
  testDir: '.',
  outputDir: './output/results',
  timeout: 180_000,
  expect: { timeout: 10_000 },
  workers: 1,
  fullyParallel: false,
  retries: 0,
  reporter: [['list']],
  use: {
    baseURL: `http://127.0.0.1:${port}`,
    viewport: { width: 1366, height: 768 },
    launchOptions: { executablePath: process.env.TAVRIN_CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] },
    acceptDownloads: true,
    trace: 'off',
    screenshot: 'only-on-failure',
    actionTimeout: 15_000,
  },
  projects: [
    { name: 'main', testMatch: /main\.spec\.ts/ },
    { name: 'wpqr', testMatch: /wpqr\.spec\.ts/, dependencies: ['main'] },
    { name: 'access', testMatch: /access\.spec\.ts/, dependencies: ['wpqr'] },
    { name: 'screens', testMatch: /screens\.spec\.ts/, dependencies: ['access'] },
    { name: 'welders', testMatch: /welders\.spec\.ts/, dependencies: ['access'] },
    { name: 'docs', testMatch: /docs\.spec\.ts/, dependencies: ['main'] },
  ],
  webServer: {
    command: `rm -rf '${dataDir}' && mkdir -p '${dataDir}' && exec ${server}`,
    url: `http://127.0.0.1:${port}/api/auth/status`,
    reuseExistingServer: false,
    timeout: 30_000,
    env: {
      TAVRIN_DATA_DIR: dataDir,
      TAVRIN_NO_BROWSER: '1',
      TAVRIN_CREDENTIAL_STORE: 'file',
      TAVRIN_PORT: String(port),
    },
  },
});
