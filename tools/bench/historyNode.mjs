// Runs the history workload in this Node process (started with --expose-gc)
// and prints its figures as one JSON line.
import { runnerImport } from 'vite';

const { module } = await runnerImport(new URL('../../frontend/test/historyWorkload.ts', import.meta.url).pathname);
const heap = async () => {
  globalThis.gc();
  globalThis.gc();
  return process.memoryUsage().heapUsed;
};
const figures = {};
for (const withBytes of [false, true]) figures[withBytes ? 'bytes' : 'plain'] = await module.runHistoryWorkload(withBytes, 100, heap);
console.log(JSON.stringify(figures));
