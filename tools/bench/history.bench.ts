import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import type { HistoryFigures } from '../../frontend/test/historyWorkload.ts';

// Figures of the undo history: 400 pictures holding 200 MB of bytes beside
// the same 400 pictures without bytes, a one-item move per step. Goals:
// with and without bytes within 1.2x (snapshots share the bytes), under
// 2 ms per step and per undo in Chromium, under 100 KB of heap per step.

type Runs = { plain: HistoryFigures; bytes: HistoryFigures };

function print(engine: string, runs: Runs): void {
  for (const [name, f] of Object.entries(runs)) {
    console.log(
      `history ${engine} ${name === 'bytes' ? '200 MB of bytes' : 'no bytes      '}: ` +
        `open+commit ${f.openCommitMs.toFixed(3)} ms, undo ${f.undoMs.toFixed(3)} ms, redo ${f.redoMs.toFixed(3)} ms, ` +
        `heap ${(f.heapPerStepBytes / 1024).toFixed(1)} KB per step`,
    );
  }
  console.log(
    `history ${engine} bytes/no-bytes ratio: open+commit ${(runs.bytes.openCommitMs / runs.plain.openCommitMs).toFixed(2)}x, ` +
      `undo ${(runs.bytes.undoMs / runs.plain.undoMs).toFixed(2)}x`,
  );
}

describe('undo history', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('records, undoes and redoes one-item moves of a 400-picture board in Node', () => {
    const out = execFileSync(process.execPath, ['--expose-gc', new URL('./historyNode.mjs', import.meta.url).pathname], {
      encoding: 'utf8',
      timeout: 300_000,
    });
    const runs = JSON.parse(out.trim().split('\n').pop()!) as Runs;
    print('Node    ', runs);
    expect(runs.plain.openCommitMs).toBeGreaterThan(0);
  });

  it('records, undoes and redoes one-item moves of a 400-picture board in Chromium', async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.enable');
    await page.exposeFunction('kolvexHeap', async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      const usage = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
      return usage.usedSize;
    });
    const runs = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { runHistoryWorkload } = await load('/test/historyWorkload.ts');
      const heap = () => (window as any).kolvexHeap() as Promise<number>;
      return { plain: await runHistoryWorkload(false, 100, heap), bytes: await runHistoryWorkload(true, 100, heap) };
    });
    print('Chromium', runs as Runs);
    expect(runs.plain.openCommitMs).toBeGreaterThan(0);
  });
});
