// Entry of tools/bless-goldens.sh: loads the TypeScript blessing through Vite.
import { runnerImport } from 'vite';

const { module } = await runnerImport(new URL('./blessGoldens.ts', import.meta.url).pathname);
await module.blessGoldens();
process.exit(0);
