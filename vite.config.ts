import { defineConfig } from 'vite';

// The page is built into frontend/dist, which the host embeds. Relative
// asset paths keep the build working under the host's own scheme and on a
// plain static server alike.
export default defineConfig({
  root: 'frontend',
  base: './',
  // The self-test's sample boards and pictures, served at /scenes/ and /images/.
  publicDir: 'selftest/samples',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    // No preload links or preload helper: WebKitGTK fetches a preloaded
    // module again when it is imported (the host serves every file uncached),
    // and the helper waits for the board chunk's first fetch to finish
    // before its import starts the second, so a board window's start fetched
    // each of its chunks twice, the 450 KB board chunk one after the other.
    modulePreload: false,
    rolldownOptions: {
      output: {
        // The self-test looks every page module up lazily, which would give
        // each module a file of its own, so a board window's start would
        // fetch and link over a hundred of them. Every window takes one file
        // with what all routes share (the entry's own imports, among them
        // what readies the board canvas while the board's code arrives, and a
        // panel's code), and a board window one more with the rest of its
        // code; the self-test keeps its own.
        codeSplitting: {
          groups: [
            { name: 'panel', test: /frontend\/(frame\/(startPanel|showToast|startMarks|primeBoardCanvas)|board\/boardCanvas)\.ts$/, priority: 2 },
            { name: 'board', test: /frontend\/frame\/startApp\.ts$/, priority: 1 },
          ],
        },
      },
      onLog(level, log, handler) {
        // The self-test looks page modules up by export name through a lazy
        // glob; that many of them are already in the bundle is expected.
        if (log.code === 'INEFFECTIVE_DYNAMIC_IMPORT' && log.message.includes('selftest/findExport.ts')) return;
        handler(level, log);
      },
    },
  },
  // Workers are ES modules, as in the dev server the browser tests use.
  worker: { format: 'es' },
  // The TIFF library is imported only by the decoding worker, on first use;
  // bundling it up front keeps the test server from re-optimising (and
  // reloading) mid-run.
  optimizeDeps: { include: ['utif2'] },
  server: { host: '127.0.0.1' },
  preview: { host: '127.0.0.1' },
});
