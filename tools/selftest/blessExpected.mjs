// Entry of tools/bless-goldens.sh for the expected files: loads the TypeScript blessing through Vite.
//   node tools/selftest/blessExpected.mjs [built page folder] [host test build]
import { runnerImport } from 'vite';

const [distDir = 'frontend/dist', hostBinary = 'build/host-test/kolvex'] = process.argv.slice(2);
const { module } = await runnerImport(new URL('./blessExpected.ts', import.meta.url).pathname);
try {
  await module.blessExpected(distDir, hostBinary);
} catch (error) {
  console.error(error instanceof Error ? error.message : String(error));
  process.exit(1);
}
process.exit(0);
