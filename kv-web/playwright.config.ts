import { defineConfig } from '@playwright/test'

// End-to-end scenarios in Debian's Chromium against a sandbox the run starts
// itself (see e2e/global-setup.ts). Browsers are never downloaded.
export default defineConfig({
  testDir: './e2e',
  testMatch: '**/*.e2e.ts',
  globalSetup: './e2e/global-setup.ts',
  outputDir: './test-results',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 60_000,
  // The whole run, set-up included. On a cold two-core machine the set-up
  // (a sandbox start, up to 4 min, and the scenarios' web build, 1-2 min)
  // takes up to 6 min; the rest is room for about a hundred scenarios of
  // 15 s each (frame, market data, trading, charts and money are to come).
  // The desktop shell is built by ./kv build, never here.
  globalTimeout: 35 * 60_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 1366, height: 800 },
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
})
