import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../../tools/webkit/runInWebKit.ts';
import type { ScenePieceReaderWorker } from './parseSceneOffThread.ts';
import type { SceneReaderMessage } from './sceneReader.worker.ts';

// The board file reader's worker, loaded as the page loads it, in both
// engines: it must answer what the page's own reader answers, refuse what
// it refuses with the same message, and move the bytes instead of copying.

interface Outcome {
  sameRecord: boolean;
  pictures: number;
  fileMovedToWorker: boolean;
  picturesUsable: boolean;
  refusal: string;
  expectedRefusal: string;
  refusalName: string;
}

async function readInWorker(): Promise<Outcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { BoardDocument }: typeof import('../BoardDocument.ts') = await load('/model/BoardDocument.ts');
  const { BoardItem }: typeof import('../BoardItem.ts') = await load('/model/BoardItem.ts');
  const bytesModule: typeof import('./sceneFileBytes.ts') = await load('/model/board-file/sceneFileBytes.ts');
  const { parseSceneBytesOffThread }: typeof import('./parseSceneOffThread.ts') = await load('/model/board-file/parseSceneOffThread.ts');
  const doc = new BoardDocument();
  for (const [i, n] of [0, 1, 2, 3 * 1024 * 1024 + 1, 700_000].entries()) {
    const item = new BoardItem('image');
    const data = new Uint8Array(n);
    for (let k = 0; k < n; k++) data[k] = (k * 131 + i + (k >> 7)) & 0xff;
    item.originalData = data;
    item.name = `pïcture ${i} 😀`;
    doc.items.push(item);
  }
  const note = new BoardItem('note');
  note.text = 'nöte\u2028';
  doc.items.push(note);
  const file = async () => new Uint8Array(await new Blob(bytesModule.serializeSceneBytes(doc, { viewMode: 2, focusCurrentID: doc.items[3].id })).arrayBuffer());
  const hash = (_: string, v: unknown) => (v instanceof Uint8Array ? `${v.length}:${v.reduce((h, b) => (h * 31 + b) | 0, 0)}` : v);
  const expected = bytesModule.parseSceneBytes(await file());
  const given = await file();
  const record = await parseSceneBytesOffThread(given);
  const pictures = record.items.filter((item) => item.imageData);
  // A board whose first item has a width that is no number.
  const broken = new TextEncoder().encode(new TextDecoder().decode(await file()).replace(/"w":[0-9.e+-]+/, '"w":"wide"'));
  let expectedRefusal = '';
  try {
    bytesModule.parseSceneBytes(broken.slice());
  } catch (error) {
    expectedRefusal = (error as Error).message;
  }
  let refusal = '';
  let refusalName = '';
  try {
    await parseSceneBytesOffThread(broken);
  } catch (error) {
    refusal = (error as Error).message;
    refusalName = (error as Error).name;
  }
  return {
    sameRecord: JSON.stringify(record, hash) === JSON.stringify(expected, hash),
    pictures: pictures.length,
    fileMovedToWorker: given.buffer.byteLength === 0,
    picturesUsable: pictures.every((item) => item.imageData!.buffer.byteLength >= item.imageData!.length),
    refusal,
    expectedRefusal,
    refusalName,
  };
}

interface PiecesOutcome {
  sameRecord: boolean;
  pieces: number;
  piecesMoved: boolean;
  picturesHeard: number;
  heardAreTheItems: boolean;
  copied: number;
  refusal: string;
  expectedRefusal: string;
}

// The same board read from pieces of a megabyte, as the open flow reads a
// file: each piece moves to the worker, which decodes pictures that span
// pieces and hands the buffers back.
async function readPiecesInWorker(): Promise<PiecesOutcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { BoardDocument }: typeof import('../BoardDocument.ts') = await load('/model/BoardDocument.ts');
  const { BoardItem }: typeof import('../BoardItem.ts') = await load('/model/BoardItem.ts');
  const bytesModule: typeof import('./sceneFileBytes.ts') = await load('/model/board-file/sceneFileBytes.ts');
  const { createSceneReaderWorker, parseScenePiecesOffThread }: typeof import('./parseSceneOffThread.ts') = await load('/model/board-file/parseSceneOffThread.ts');
  const { PIECE_BYTES, takePieceBuffer }: typeof import('./pieceBuffers.ts') = await load('/model/board-file/pieceBuffers.ts');
  const doc = new BoardDocument();
  for (const [i, n] of [0, 2, 3 * 1024 * 1024 + 1, 700_000, 1_500_000].entries()) {
    const item = new BoardItem('image');
    const data = new Uint8Array(n);
    for (let k = 0; k < n; k++) data[k] = (k * 131 + i + (k >> 7)) & 0xff;
    item.originalData = data;
    item.name = `pïcture ${i} 😀`;
    doc.items.push(item);
  }
  const file = new Uint8Array(await new Blob(bytesModule.serializeSceneBytes(doc, {})).arrayBuffer());
  const hash = (_: string, v: unknown) => (v instanceof Uint8Array ? `${v.length}:${v.reduce((h, b) => (h * 31 + b) | 0, 0)}` : v);
  const given: Uint8Array[] = [];
  async function* pieces(bytes: Uint8Array) {
    for (let at = 0; at < bytes.length; at += PIECE_BYTES) {
      const piece = takePieceBuffer();
      const part = bytes.subarray(at, at + PIECE_BYTES);
      piece.set(part);
      given.push(piece);
      yield piece.subarray(0, part.length);
    }
  }
  const heard: Uint8Array[] = [];
  // The real worker, its answer overheard: how many pictures its copiers
  // copied. Pieces come 250 ms apart, so the copiers run by
  // the time the big pictures are read.
  let copied = -1;
  const overheard = () => {
    const worker = createSceneReaderWorker()!;
    const listen = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage')!;
    Object.defineProperty(worker, 'onmessage', {
      set(handler: ((event: MessageEvent<SceneReaderMessage>) => void) | null) {
        listen.set!.call(worker, (event: MessageEvent<SceneReaderMessage>) => {
          if (event.data.type === 'scene') copied = event.data.copied ?? 0;
          handler?.(event);
        });
      },
    });
    return worker as unknown as ScenePieceReaderWorker;
  };
  async function* slowly(inner: AsyncIterable<Uint8Array>) {
    for await (const piece of inner) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      yield piece;
    }
  }
  const record = await parseScenePiecesOffThread(slowly(pieces(file)), overheard, (bytes) => heard.push(bytes));
  const broken = new TextEncoder().encode(new TextDecoder().decode(file).replace(/"w":[0-9.e+-]+/, '"w":"wide"'));
  let expectedRefusal = '';
  try {
    bytesModule.parseSceneBytes(broken);
  } catch (error) {
    expectedRefusal = (error as Error).message;
  }
  let refusal = '';
  try {
    await parseScenePiecesOffThread(pieces(broken));
  } catch (error) {
    refusal = `${(error as Error).name}: ${(error as Error).message}`;
  }
  return {
    sameRecord: JSON.stringify(record, hash) === JSON.stringify(bytesModule.parseSceneBytes(file), hash),
    pieces: Math.ceil(file.length / PIECE_BYTES),
    piecesMoved: given.every((piece) => piece.buffer.byteLength === 0),
    // Heard in the file's order, before the record, as the record's own arrays.
    picturesHeard: heard.length,
    heardAreTheItems: record.items.every((item, i) => item.imageData === heard[i]),
    copied,
    refusal,
    expectedRefusal: `SceneDecodeError: ${expectedRefusal}`,
  };
}

function checkPieces(outcome: PiecesOutcome): void {
  expect(outcome).toEqual({
    sameRecord: true,
    pieces: 7,
    piecesMoved: true,
    picturesHeard: 5,
    heardAreTheItems: true,
    // The three pictures of 700 KB and more went through the copiers (the
    // others are too small to be worth it), and came back in order.
    copied: 3,
    refusal: outcome.expectedRefusal,
    expectedRefusal: expect.stringContaining('items[0]'),
  });
}

function check(outcome: Outcome): void {
  expect(outcome).toEqual({
    sameRecord: true,
    pictures: 5,
    fileMovedToWorker: true,
    picturesUsable: true,
    refusal: outcome.expectedRefusal,
    expectedRefusal: expect.stringContaining('items[0]'),
    refusalName: 'SceneDecodeError',
  });
}

describe('the board file reader worker', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('reads and refuses as the page reader does, in Chromium', async () => {
    check(await page.evaluate(readInWorker));
  });

  it.skipIf(!HAS_WEBKIT)('reads and refuses as the page reader does, in WebKitGTK', async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, readInWorker, undefined, { timeoutS: 100 }));
  });

  it('reads a file given in pieces as it reads it whole, moving each piece, in Chromium', async () => {
    checkPieces(await page.evaluate(readPiecesInWorker));
  });

  it.skipIf(!HAS_WEBKIT)('reads a file given in pieces as it reads it whole, moving each piece, in WebKitGTK', async () => {
    checkPieces(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, readPiecesInWorker, undefined, { timeoutS: 100 }));
  });
});
