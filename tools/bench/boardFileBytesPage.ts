import { decodeBase64, encodeBase64 } from '../../frontend/model/board-file/base64.ts';
import { BoardDocument } from '../../frontend/model/BoardDocument.ts';
import { BoardItem } from '../../frontend/model/BoardItem.ts';
import { parseSceneBytes, serializeSceneBytes } from '../../frontend/model/board-file/sceneFileBytes.ts';
import { getHostChannel } from '../../frontend/platform/hostChannel.ts';
import { createHostFiles, type HostFiles } from '../../frontend/platform/hostFiles.ts';

// The page side of the board file benchmark: the same code runs in Chromium
// (imported from the test server) and in the host's WebKitGTK (bundled and
// handed to the host's test control). Each step is one call, so the driver
// can read the process's memory between steps. Pictures are noise from a
// seeded generator, so they can be rebuilt to check what was read back.

type Base64Platform = {
  toBase64?: (this: Uint8Array) => string;
};
type Base64Static = { fromBase64?: (text: string) => Uint8Array };

const state: {
  count: number;
  size: number;
  doc: BoardDocument | null;
  chunks: Uint8Array<ArrayBuffer>[] | null;
  file: Uint8Array | null;
  loaded: BoardDocument | null;
  texts: string[] | null;
} = { count: 0, size: 0, doc: null, chunks: null, file: null, loaded: null, texts: null };

function picture(index: number, size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  const words = new Uint32Array(bytes.buffer, 0, size >> 2);
  let s = (0x9e3779b9 ^ Math.imul(index + 1, 0x85ebca6b)) >>> 0 || 1;
  for (let k = 0; k < words.length; k++) {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    words[k] = s;
  }
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return bytes;
}

/** Which base64 coders the engine has. */
export function platform(): { toBase64: boolean; fromBase64: boolean } {
  return {
    toBase64: typeof (Uint8Array.prototype as Base64Platform).toBase64 === 'function',
    fromBase64: typeof (Uint8Array as unknown as Base64Static).fromBase64 === 'function',
  };
}

/** Builds the board of `count` pictures of `size` bytes. */
export function buildBoard(count: number, size: number): number {
  state.count = count;
  state.size = size;
  const doc = new BoardDocument();
  for (let i = 0; i < count; i++) {
    const item = new BoardItem('image');
    item.originalData = picture(i, size);
    item.originalUTI = 'public.png';
    item.name = `picture-${i}.png`;
    item.center = { x: i * 120, y: 0 };
    doc.items.push(item);
  }
  state.doc = doc;
  return count * size;
}

function timed(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

/** The floor of a save: base64 of every picture alone, with the engine's own encoder where it has one. */
export function encodeFloor(): number {
  const pictures = state.doc!.items.map((it) => it.originalData!);
  const native = (Uint8Array.prototype as Base64Platform).toBase64;
  const texts: string[] = [];
  const ms = timed(() => {
    for (const p of pictures) texts.push(native ? native.call(p) : encodeBase64(p));
  });
  state.texts = texts;
  return ms;
}

/** The floor of an open: every picture's base64 decoded alone, with the engine's own decoder where it has one. */
export function decodeFloor(): number {
  const texts = state.texts!;
  const native = (Uint8Array as unknown as Base64Static).fromBase64;
  const ms = timed(() => {
    for (const t of texts) if (native) native(t);
    else decodeBase64(t);
  });
  state.texts = null;
  return ms;
}

/** Writes the board file's bytes (kept as chunks). */
export function save(): { ms: number; fileBytes: number } {
  let chunks: Uint8Array<ArrayBuffer>[] = [];
  const ms = timed(() => {
    chunks = serializeSceneBytes(state.doc!, { viewMode: 1 });
  });
  state.chunks = chunks;
  return { ms, fileBytes: chunks.reduce((n, c) => n + c.length, 0) };
}

/** The chunks as one file's bytes, as a read from disk gives them; the board is dropped. */
export function keepFileOnly(): void {
  const chunks = state.chunks!;
  const file = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    file.set(c, at);
    at += c.length;
  }
  state.file = file;
  state.chunks = null;
  state.doc = null;
}

/** The chunks, for the host write; the board is dropped. */
export function takeChunks(): Uint8Array<ArrayBuffer>[] {
  const chunks = state.chunks!;
  state.chunks = null;
  state.doc = null;
  return chunks;
}

/** Sets the file's bytes (read from disk) for the open. */
export function setFile(bytes: Uint8Array): void {
  state.file = bytes;
}

/** Opens the board from the file's bytes (read and load). */
export function open(): number {
  const file = state.file!;
  const ms = timed(() => {
    state.loaded = BoardDocument.load(parseSceneBytes(file));
  });
  state.file = null;
  return ms;
}

/** Whether every picture read back is byte for byte the one written. */
export function verify(): boolean {
  const items = state.loaded!.items;
  if (items.length !== state.count) return false;
  for (let i = 0; i < items.length; i++) {
    const got = items[i].originalData!;
    const want = picture(i, state.size);
    if (got.length !== want.length) return false;
    const a = new Uint32Array(got.buffer, got.byteOffset, got.length >> 2);
    const b = new Uint32Array(want.buffer, 0, want.length >> 2);
    for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) return false;
    for (let k = a.length * 4; k < got.length; k++) if (got[k] !== want[k]) return false;
  }
  return true;
}

/** Drops everything. */
export function reset(): void {
  state.doc = state.chunks = state.file = state.loaded = state.texts = null;
}

function hostFiles(): HostFiles {
  const channel = getHostChannel();
  if (!channel) throw new Error('no host channel');
  return createHostFiles(channel);
}

/** Grants the path as a dialog would (the host's test build). */
export async function grant(path: string): Promise<void> {
  await getHostChannel()!.callFramework('test.grantPath', { path, kind: 'file' });
}

/** Saves the board through the host: file bytes, then the host's write. */
export async function saveToHost(path: string): Promise<{ ms: number; writeMs: number; fileBytes: number }> {
  const start = performance.now();
  const chunks = serializeSceneBytes(state.doc!, { viewMode: 1 });
  const fileBytes = chunks.reduce((n, c) => n + c.length, 0);
  const written = performance.now();
  await hostFiles().writeFile(path, chunks);
  const end = performance.now();
  return { ms: end - start, writeMs: end - written, fileBytes };
}

/** Opens the board through the host: the host's read, then the board from the bytes. */
export async function openFromHost(path: string, count: number, size: number): Promise<{ ms: number; readMs: number }> {
  state.count = count;
  state.size = size;
  const start = performance.now();
  const bytes = await hostFiles().readFile(path);
  const read = performance.now();
  state.loaded = BoardDocument.load(parseSceneBytes(bytes));
  const end = performance.now();
  return { ms: end - start, readMs: read - start };
}
