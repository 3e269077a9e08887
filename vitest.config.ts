import { defineConfig } from 'vitest/config';

// Two layers: pure modules in Node, and page code driven in the Debian
// Chromium through playwright-core (files named *.browser.test.ts). A bare
// `npx vitest run` runs both; the benchmarks have their own config
// (vitest.bench.config.ts) so no test run ever picks them up.
//
// Time limits only guard against a hang: CI may run cold on a busy 2-core
// machine, where transforming and importing alone can take tens of seconds.
export default defineConfig({
  test: {
    // A stray `.only` would silently skip the rest of the suite.
    allowOnly: false,
    projects: [
      {
        test: {
          name: 'unit',
          environment: 'node',
          include: ['frontend/**/*.test.ts', 'tools/**/*.test.ts'],
          exclude: ['frontend/**/*.browser.test.ts', 'frontend/dist/**', 'node_modules/**', 'tools/bench/**'],
          testTimeout: 30_000,
          hookTimeout: 30_000,
          allowOnly: false,
        },
      },
      {
        test: {
          name: 'browser',
          environment: 'node',
          include: ['frontend/**/*.browser.test.ts'],
          globalSetup: ['frontend/test/browserGlobalSetup.ts'],
          testTimeout: 120_000,
          hookTimeout: 120_000,
          fileParallelism: true,
          maxWorkers: 4,
          allowOnly: false,
          // Its own worker limit needs its own group: it runs after the unit layer.
          sequence: { groupOrder: 1 },
        },
      },
    ],
  },
});
