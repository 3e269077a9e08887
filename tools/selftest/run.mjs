// Runs the page's self-test in an engine and judges the results:
//   node tools/selftest/run.mjs chromium [built page folder, default frontend/dist]
import { runnerImport } from 'vite';

const [engine = 'chromium', dist = 'frontend/dist'] = process.argv.slice(2);
if (engine !== 'chromium') {
  console.error(`run.mjs: unknown engine ${engine}`);
  process.exit(2);
}
const { module } = await runnerImport(new URL('./runSelftest.ts', import.meta.url).pathname);
const ok = await module.runSelftestInChromium(dist);
process.exit(ok ? 0 : 1);
