// Shows the rendering comparison failing on boards with small faults, in an engine:
//   node tools/selftest/faults.mjs chromium [built page folder, default frontend/dist]
//   node tools/selftest/faults.mjs webkitgtk [host test build, default build/host-test/kolvex]
import { runnerImport } from 'vite';

const [engine = 'chromium', target] = process.argv.slice(2);
let ok = false;
try {
  const { module } = await runnerImport(new URL('./comparisonFaults.ts', import.meta.url).pathname);
  if (engine === 'chromium') ok = await module.comparisonFaultsInChromium(target ?? 'frontend/dist');
  else if (engine === 'webkitgtk') ok = await module.comparisonFaultsInHost(target ?? 'build/host-test/kolvex');
  else {
    console.error(`faults.mjs: unknown engine ${engine}`);
    process.exit(2);
  }
} catch (error) {
  console.log(`comparison faults: the ${engine} run could not be made: ${error instanceof Error ? error.message : String(error)}`);
  console.log('comparison faults: 0 passed, 1 failed, 0 skipped');
}
process.exit(ok ? 0 : 1);
