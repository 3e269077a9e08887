import { defineConfig } from 'vitest/config';

// Two layers: pure modules in Node, and page code driven in the Debian
// Chromium through playwright-core (files named *.browser.test.ts).
export default defineConfig({
  test: {
    projects: [
      {
        test: {
          name: 'unit',
          environment: 'node',
          include: ['frontend/**/*.test.ts', 'tools/**/*.test.ts'],
          exclude: ['frontend/**/*.browser.test.ts', 'frontend/dist/**', 'node_modules/**', 'tools/bench/**'],
        },
      },
      {
        test: {
          name: 'browser',
          environment: 'node',
          include: ['frontend/**/*.browser.test.ts'],
          globalSetup: ['frontend/test/browserGlobalSetup.ts'],
          testTimeout: 60_000,
          hookTimeout: 60_000,
          fileParallelism: true,
          maxWorkers: 4,
        },
      },
      {
        // Benchmarks print their figures; `make bench` runs them, `make test` does not.
        test: {
          name: 'bench',
          environment: 'node',
          include: ['tools/bench/**/*.bench.ts'],
          globalSetup: ['frontend/test/browserGlobalSetup.ts'],
          testTimeout: 600_000,
          hookTimeout: 120_000,
          fileParallelism: false,
          disableConsoleIntercept: true,
        },
      },
    ],
  },
});
