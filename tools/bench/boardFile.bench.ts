import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { decodeBase64, encodeBase64 } from '../../frontend/model/board-file/base64.ts';
import { BoardDocument } from '../../frontend/model/BoardDocument.ts';
import { BoardItem } from '../../frontend/model/BoardItem.ts';
import { parseScene, SCENE_TOO_LARGE_MESSAGE, serializeScene } from '../../frontend/model/board-file/sceneFile.ts';

// Writing and reading a board with 200 MB of embedded pictures: 50 pictures
// of 4 MB (a PNG signature, then noise, so base64 has no easy patterns).
// Measured in Node (V8, with the process's peak memory) and in Chromium,
// the engine the page runs in during tests. MB/s counts picture bytes.
const PICTURES = 50;
const PICTURE_BYTES = 4 * 1024 * 1024;
const RUNS = 3;
const MB = 1024 * 1024;

/** Builds the board; a plain function so the page can run the same code. */
function buildBoard(BoardDocumentClass: typeof BoardDocument, BoardItemClass: typeof BoardItem, count: number, size: number): BoardDocument {
  const doc = new BoardDocumentClass();
  let state = 0x9e3779b9;
  for (let i = 0; i < count; i++) {
    const bytes = new Uint8Array(size);
    const words = new Uint32Array(bytes.buffer, 0, size >> 2);
    for (let k = 0; k < words.length; k++) {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      words[k] = state;
    }
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const item = new BoardItemClass('image');
    item.originalData = bytes;
    item.originalUTI = 'public.png';
    item.name = `picture-${i}.png`;
    item.center = { x: i * 120, y: 0 };
    doc.items.push(item);
  }
  return doc;
}

interface Figures {
  serializeMs: number;
  saveMs: number;
  openMs: number;
  parseLoadMs: number;
  encodeMs: number;
  decodeMs: number;
  textChars: number;
}

interface Modules {
  BoardDocument: typeof BoardDocument;
  serializeScene: typeof serializeScene;
  parseScene: typeof parseScene;
  encodeBase64: typeof encodeBase64;
  decodeBase64: typeof decodeBase64;
}

/**
 * Times the save and open roads, best of `runs`: serializeScene, then the
 * text to UTF-8 file bytes (the save); the file bytes to text, then
 * parseScene and load (the open); and base64 alone both ways. A plain
 * function so Node and the page run the same code.
 */
function measure(m: Modules, doc: BoardDocument, runs: number): Figures {
  const times: Record<string, number[]> = { serializeMs: [], saveMs: [], openMs: [], parseLoadMs: [], encodeMs: [], decodeMs: [] };
  let textChars = 0;
  for (let run = 0; run < runs; run++) {
    let t = performance.now();
    const text = m.serializeScene(doc, { viewMode: 1 });
    times.serializeMs.push(performance.now() - t);
    const fileBytes = new TextEncoder().encode(text);
    times.saveMs.push(performance.now() - t);
    textChars = text.length;
    t = performance.now();
    const read = new TextDecoder().decode(fileBytes);
    const t2 = performance.now();
    const loaded = m.BoardDocument.load(m.parseScene(read));
    const end = performance.now();
    times.openMs.push(end - t);
    times.parseLoadMs.push(end - t2);
    if (loaded.items.length !== doc.items.length) throw new Error('items lost');
    t = performance.now();
    const encoded = doc.items.map((it) => m.encodeBase64(it.originalData!));
    times.encodeMs.push(performance.now() - t);
    // Flat strings, as a file's text is.
    const flat = encoded.map((e) => new TextDecoder().decode(new TextEncoder().encode(e)));
    t = performance.now();
    for (const e of flat) m.decodeBase64(e);
    times.decodeMs.push(performance.now() - t);
  }
  const best = (v: number[]) => Math.min(...v);
  return {
    serializeMs: best(times.serializeMs),
    saveMs: best(times.saveMs),
    openMs: best(times.openMs),
    parseLoadMs: best(times.parseLoadMs),
    encodeMs: best(times.encodeMs),
    decodeMs: best(times.decodeMs),
    textChars,
  };
}

function report(engine: string, f: Figures, totalBytes: number): void {
  const rate = (ms: number) => `${ms.toFixed(0).padStart(6)} ms ${(totalBytes / MB / (ms / 1000)).toFixed(0).padStart(5)} MB/s`;
  console.log(
    `[board file, ${engine}] ${(totalBytes / MB).toFixed(0)} MB of pictures, text ${(f.textChars / MB).toFixed(0)} M chars:\n` +
      `  serializeScene                    ${rate(f.serializeMs)}\n` +
      `  save: serializeScene + UTF-8      ${rate(f.saveMs)}\n` +
      `  parseScene + load                 ${rate(f.parseLoadMs)}\n` +
      `  open: UTF-8 + parseScene + load   ${rate(f.openMs)}\n` +
      `  base64 encode alone               ${rate(f.encodeMs)}\n` +
      `  base64 decode alone               ${rate(f.decodeMs)}`,
  );
}

describe('board file with 200 MB of pictures', () => {
  it('prints write and read speed and peak memory in Node', () => {
    const rssBefore = process.memoryUsage().rss;
    const doc = buildBoard(BoardDocument, BoardItem, PICTURES, PICTURE_BYTES);
    const figures = measure({ BoardDocument, serializeScene, parseScene, encodeBase64, decodeBase64 }, doc, RUNS);
    report('Node', figures, PICTURES * PICTURE_BYTES);
    // ru_maxrss is the kernel's record of the process's peak resident memory.
    const peak = process.resourceUsage().maxRSS * 1024;
    console.log(`  peak resident memory ${(peak / MB).toFixed(0)} MB (${(rssBefore / MB).toFixed(0)} MB before building the board)`);
  });

  it('prints the message a board too large for one string gets', () => {
    // Six items sharing one 70 MB picture: 560 MB of bytes, 747 M characters
    // of text, beyond V8's longest string.
    const doc = new BoardDocument();
    const shared = new Uint8Array(70 * MB);
    for (let i = 0; i < 6; i++) {
      const item = new BoardItem('image');
      item.originalData = shared;
      doc.items.push(item);
    }
    let message = 'no failure';
    try {
      serializeScene(doc);
    } catch (e) {
      message = (e as Error).message;
    }
    console.log(`[board file, Node] saving 560 MB of pictures: "${message}"`);
    expect(message).toBe(SCENE_TOO_LARGE_MESSAGE);
  });

  describe('in Chromium', () => {
    let page: Page;
    openHarnessPerSuite((opened) => (page = opened));

    it('prints write and read speed', async () => {
      const figures = await page.evaluate(
        async ({ build, run, pictures, size, runs }) => {
          const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
          const { BoardDocument } = await load('/model/BoardDocument.ts');
          const { BoardItem } = await load('/model/BoardItem.ts');
          const doc = new Function(`return (${build})`)()(BoardDocument, BoardItem, pictures, size);
          const sceneFile = await load('/model/board-file/sceneFile.ts');
          const base64 = await load('/model/board-file/base64.ts');
          const m = { BoardDocument, serializeScene: sceneFile.serializeScene, parseScene: sceneFile.parseScene, ...base64 };
          return new Function(`return (${run})`)()(m, doc, runs);
        },
        { build: buildBoard.toString(), run: measure.toString(), pictures: PICTURES, size: PICTURE_BYTES, runs: RUNS },
      );
      report('Chromium', figures, PICTURES * PICTURE_BYTES);
      expect(figures.textChars).toBeGreaterThan(PICTURES * PICTURE_BYTES);
    });
  });
});
