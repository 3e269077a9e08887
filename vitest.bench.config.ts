import { defineConfig } from 'vitest/config';

// Benchmarks print their figures; `make bench` runs them, `make test` does not.
export default defineConfig({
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
});
