import { resolve } from 'node:path';
import { build } from 'vite';
import { describe, expect, it } from 'vitest';

// What a window loads before its route is known: the entry chunk and every
// chunk it imports statically. A panel or the self-test must not pay for the
// board's code (about half a megabyte to fetch, parse and run), so the board
// chunk is reached only through the board route's dynamic import.
interface OutputChunk {
  type: 'chunk';
  fileName: string;
  isEntry: boolean;
  imports: string[];
  moduleIds: string[];
}

const ROOT = resolve(import.meta.dirname, '..');

async function builtChunks(): Promise<Map<string, OutputChunk>> {
  const output = await build({
    configFile: resolve(ROOT, 'vite.config.ts'),
    logLevel: 'silent',
    build: { write: false },
  });
  const outputs = Array.isArray(output) ? output : [output];
  const chunks = new Map<string, OutputChunk>();
  for (const { output: items } of outputs as { output: (OutputChunk | { type: 'asset' })[] }[]) {
    for (const item of items) if (item.type === 'chunk') chunks.set(item.fileName, item);
  }
  return chunks;
}

function staticClosure(chunks: Map<string, OutputChunk>, start: OutputChunk): OutputChunk[] {
  const seen = new Map<string, OutputChunk>([[start.fileName, start]]);
  const queue = [start];
  for (let chunk = queue.pop(); chunk; chunk = queue.pop()) {
    for (const name of chunk.imports) {
      const next = chunks.get(name);
      if (next && !seen.has(name)) {
        seen.set(name, next);
        queue.push(next);
      }
    }
  }
  return [...seen.values()];
}

describe('page chunks', () => {
  it("loads the board's code only on the board route", { timeout: 120_000 }, async () => {
    const chunks = await builtChunks();
    const holds = (chunk: OutputChunk, path: string) => chunk.moduleIds.some((id) => id.endsWith(path));
    const entry = [...chunks.values()].find((chunk) => chunk.isEntry && holds(chunk, 'frontend/main.ts'));
    expect(entry).toBeDefined();
    const board = [...chunks.values()].find((chunk) => holds(chunk, 'frontend/frame/startApp.ts'));
    expect(board).toBeDefined();
    const loadedFirst = staticClosure(chunks, entry!);
    expect(loadedFirst.map((chunk) => chunk.fileName)).not.toContain(board!.fileName);
    // The board route readies its canvas while the board chunk arrives, so
    // that code comes with the entry.
    expect(loadedFirst.some((chunk) => holds(chunk, 'frontend/frame/primeBoardCanvas.ts'))).toBe(true);
  });
});
