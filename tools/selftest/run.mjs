// Runs the page's self-test in an engine and judges the results:
//   node tools/selftest/run.mjs chromium [built page folder, default frontend/dist]
//   node tools/selftest/run.mjs webkitgtk [host test build, default build/host-test/kolvex]
import { runnerImport } from 'vite';

const [engine = 'chromium', target] = process.argv.slice(2);
let ok = false;
try {
  if (engine === 'chromium') {
    const { module } = await runnerImport(new URL('./runSelftest.ts', import.meta.url).pathname);
    ok = await module.runSelftestInChromium(target ?? 'frontend/dist');
  } else if (engine === 'webkitgtk') {
    const { module } = await runnerImport(new URL('./runSelftestInHost.ts', import.meta.url).pathname);
    ok = await module.runSelftestInHost(target ?? 'build/host-test/kolvex');
  } else {
    console.error(`run.mjs: unknown engine ${engine}`);
    process.exit(2);
  }
} catch (error) {
  // The harness itself failed (no browser, no display): still one verdict line.
  console.log(`selftest: the ${engine} run could not be made: ${error instanceof Error ? error.message : String(error)}`);
  console.log('selftest: 0 passed, 1 failed, 0 skipped');
}
process.exit(ok ? 0 : 1);
