import { defineConfig } from '@playwright/test'
import { resolve } from 'node:path'

// The lessons' recorder: each walkthrough drives the trading room against a
// throwaway local broker while Playwright records the page (see lesson.ts).
// Run by record.sh, which decides whether the recordings are out of date.
const out = process.env.KV_TUTORIALS_OUT ?? resolve(import.meta.dirname, '../../build/tutorials')

export default defineConfig({
  testDir: './walkthroughs',
  testMatch: '**/*.walk.ts',
  globalSetup: './setup.ts',
  outputDir: resolve(out, 'test-results'),
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 90_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
    },
  },
})
