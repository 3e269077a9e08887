import { BoardDocument } from '../../frontend/model/BoardDocument.ts';
import { BoardItem } from '../../frontend/model/BoardItem.ts';
import { SESSION_DECODERS } from '../../frontend/model/caches/BitmapCache.ts';
import { concatBytes } from '../../frontend/model/concatBytes.ts';
import { parseScene } from '../../frontend/model/board-file/sceneFile.ts';
import { serializeSceneBytes } from '../../frontend/model/board-file/sceneFileBytes.ts';
import { getHostChannel } from '../../frontend/platform/hostChannel.ts';
import { createHostFiles } from '../../frontend/platform/hostFiles.ts';

// The page side of the big board benchmark, run in the board window itself:
// in Chromium imported from the test server, in the host's WebKitGTK
// bundled and handed to the host's test control. A board of photo-sized
// JPEGs, a few PNGs and one GIF, all of which really decode, is opened and
// saved through the window's real Open and Save (the automation's openPath
// and saveToPath), and beside each, its floor: the same work back to back
// on the page thread. A heartbeat of messages the page sends itself
// measures the longest time the page could not answer input.

/** What one road took. */
export interface RoadTimes {
  ms: number;
  /** The page thread's longest stall: the largest gap between heartbeats. */
  stallMs: number;
  /** Of which the file read or write. */
  fileMs: number;
  /** The progress toast's texts, in order, as shown. */
  toasts: string[];
  /** The three largest stalls and the phase each fell in. */
  worst: string[];
}

const state: {
  doc: BoardDocument | null;
  file: Uint8Array | null;
} = { doc: null, file: null };

/** What the road is doing, for naming where its stalls fall. */
let phase = '';

/**
 * Counts the largest gap between messages the page sends itself, one every
 * 4 ms or so (back to back they would take the page's time from the work
 * measured), and names the three largest by the phases they began and
 * ended in.
 */
function heartbeat(): { stop(): { largest: number; worst: string[] } } {
  const channel = new MessageChannel();
  let last = performance.now();
  let largest = 0;
  let running = true;
  const gaps: { ms: number; phase: string }[] = [];
  let phaseBefore = phase;
  channel.port1.onmessage = () => {
    const now = performance.now();
    largest = Math.max(largest, now - last);
    if (now - last > 30) gaps.push({ ms: now - last, phase: phaseBefore === phase ? phase : `${phaseBefore} → ${phase}` });
    last = now;
    phaseBefore = phase;
    if (running) setTimeout(() => channel.port2.postMessage(null), 4);
  };
  channel.port2.postMessage(null);
  return {
    stop() {
      running = false;
      channel.port1.close();
      const worst = gaps
        .sort((a, b) => b.ms - a.ms)
        .slice(0, 3)
        .map((g) => `${g.ms.toFixed(0)} ms ${g.phase}`);
      return { largest: Math.max(largest, performance.now() - last), worst };
    },
  };
}

async function canvasBytes(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Uint8Array> {
  const blob: Blob = await new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error(`no ${type}`))), type, quality));
  return new Uint8Array(await blob.arrayBuffer());
}

/** A photo-like picture: grain under soft shapes, different per seed. */
async function photo(seed: number, width: number, height: number, type: string): Promise<Uint8Array> {
  const tile = document.createElement('canvas');
  tile.width = tile.height = 509;
  const t = tile.getContext('2d')!;
  const grain = t.createImageData(509, 509);
  let s = (seed * 2654435761 + 12345) >>> 0;
  for (let p = 0; p < grain.data.length; p += 4) {
    s = (s * 1103515245 + 12345) >>> 0;
    const v = 80 + ((s >>> 24) & 95);
    grain.data[p] = v;
    grain.data[p + 1] = (v * (3 + (seed % 5))) & 255;
    grain.data[p + 2] = 255 - v;
    grain.data[p + 3] = 255;
  }
  t.putImageData(grain, 0, 0);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d')!;
  g.fillStyle = g.createPattern(tile, 'repeat')!;
  g.fillRect(0, 0, width, height);
  for (let i = 0; i < 160; i++) {
    g.fillStyle = `hsla(${(i * 7 + seed * 37) % 360}, 70%, ${30 + ((i + seed) % 50)}%, 0.45)`;
    g.beginPath();
    g.arc((((i * 7919 + seed * 131) % 1000) / 1000) * width, (((i * 104729 + seed * 71) % 1000) / 1000) * height, (width / 50) * (1 + (i % 6)), 0, Math.PI * 2);
    g.fill();
  }
  const bytes = await canvasBytes(c, type, 0.95);
  c.width = c.height = tile.width = tile.height = 0;
  return bytes;
}

/**
 * Builds the board: JPEGs of width x height until the pictures weigh about
 * `megabytes` (a few distinct photos, each item its own copy of the bytes),
 * `pngs` PNGs of a quarter of that size, and the GIF (base64; made by the
 * driver). Keeps the board and
 * its file's bytes; answers the counts and sizes.
 */
export async function buildBoard(args: { megabytes: number; width: number; height: number; pngs: number; distinct: number; gif: string }): Promise<{
  jpegs: number;
  pngs: number;
  pictureBytes: number;
  fileBytes: number;
}> {
  const target = args.megabytes * 1024 * 1024;
  const doc = new BoardDocument();
  let pictureBytes = 0;
  const add = (bytes: Uint8Array, name: string) => {
    const item = new BoardItem('image');
    item.name = name;
    item.originalData = bytes;
    item.center = { x: (doc.items.length % 12) * 700, y: Math.floor(doc.items.length / 12) * 600 };
    item.size = { width: 640, height: 480 };
    doc.items.push(item);
    pictureBytes += bytes.length;
  };
  for (let i = 0; i < args.pngs; i++) add(await photo(1000 + i, args.width >> 1, args.height >> 1, 'image/png'), `scan-${i}.png`);
  add(Uint8Array.from(atob(args.gif), (c) => c.charCodeAt(0)), 'loop.gif');
  const photos: Uint8Array[] = [];
  for (let i = 0; i < args.distinct; i++) photos.push(await photo(i, args.width, args.height, 'image/jpeg'));
  let jpegs = 0;
  while (pictureBytes < target) {
    add(photos[jpegs % photos.length].slice(), `IMG_${String(jpegs).padStart(4, '0')}.jpg`);
    jpegs++;
  }
  state.doc = doc;
  const file = concatBytes(serializeSceneBytes(doc, { viewMode: 1 }));
  state.file = file;
  return { jpegs, pngs: args.pngs, pictureBytes, fileBytes: file.length };
}

/** Drops the board, keeping its file's bytes (the open then holds only what it reads). */
export function keepFileOnly(): void {
  state.doc = null;
}

/** The automation interface of the board window the benchmark runs in. */
interface Kolvex {
  openPath(path: string): Promise<{ ok: boolean; error: string | null }>;
  saveToPath(path: string): Promise<boolean>;
  useTestFileService(): boolean;
  testService(): { files: Map<string, Uint8Array>; writeBytes(path: string, bytes: Uint8Array[]): Promise<void> } | null;
  scene: BoardDocument;
  lastError(): { title: string; message: string } | null;
}

function kolvex(): Kolvex {
  const k = (window as unknown as { __kolvex?: Kolvex }).__kolvex;
  if (!k) throw new Error('the benchmark runs in the board window (no __kolvex)');
  return k;
}

/** Records the texts the page's toast shows, in order. */
function recordToasts(): { stop(): string[] } {
  const shown: string[] = [];
  const look = () => {
    const toast = document.getElementById('toast');
    if (toast?.getAttribute('data-visible') === 'true' && shown.at(-1) !== toast.textContent) shown.push(toast.textContent ?? '');
  };
  const observer = new MutationObserver(look);
  observer.observe(document.body, { attributes: true, childList: true, characterData: true, subtree: true });
  return {
    stop() {
      look();
      observer.disconnect();
      return shown;
    },
  };
}

/** Writes through the file service the window's save uses: the host's, or the in-memory one. */
async function writeFile(path: string | null, chunks: Uint8Array<ArrayBuffer>[]): Promise<void> {
  if (path !== null) return createHostFiles(getHostChannel()!).writeFile(path, chunks);
  await kolvex().testService()!.writeBytes('/bench/floor.kolvex', chunks);
}

/** In memory, the board file lives here. */
const MEMORY_PATH = '/bench/trip.kolvex';

/**
 * Opens the file through the window's real Open (the automation's
 * openPath: the flow with its worker, thumbnails and progress toast); `path`
 * null puts the file into the in-memory file service first.
 */
export async function openBoard(path: string | null): Promise<RoadTimes & { thumbnails: number; errors: number }> {
  const k = kolvex();
  if (path === null) {
    k.useTestFileService();
    k.testService()!.files.set(MEMORY_PATH, state.file!.slice());
  }
  const toasts = recordToasts();
  phase = 'opening';
  const beat = heartbeat();
  const start = performance.now();
  const result = await k.openPath(path ?? MEMORY_PATH);
  const ms = performance.now() - start;
  phase = '';
  const { largest, worst } = beat.stop();
  if (!result.ok) throw new Error(`the open failed: ${result.error}`);
  const shown = toasts.stop();
  const pictures = k.scene.items.filter((item) => item.kind === 'image');
  return { ms, stallMs: largest, worst, fileMs: 0, toasts: shown, thumbnails: pictures.filter((item) => item.image).length, errors: pictures.filter((item) => !item.image).length };
}

/** Saves the open board through the window's real save (the automation's saveToPath). */
export async function saveBoard(path: string | null): Promise<RoadTimes & { fileBytes: number }> {
  const k = kolvex();
  const target = path ?? '/bench/saved.kolvex';
  const toasts = recordToasts();
  phase = 'saving';
  const beat = heartbeat();
  const start = performance.now();
  const saved = await k.saveToPath(target);
  const ms = performance.now() - start;
  phase = '';
  const { largest, worst } = beat.stop();
  if (!saved) throw new Error(`the save failed: ${JSON.stringify(k.lastError())}`);
  const fileBytes = path === null ? k.testService()!.files.get(target)!.length : 0;
  return { ms, stallMs: largest, worst, fileMs: 0, toasts: toasts.stop(), fileBytes };
}

/** The floor of an open: UTF-8 decode, parse and every thumbnail decode, back to back on the page. */
export async function openFloor(): Promise<RoadTimes> {
  const bytes = state.file!.slice();
  phase = 'decoding and parsing';
  const beat = heartbeat();
  const start = performance.now();
  const record = parseScene(new TextDecoder().decode(bytes));
  for (const [i, item] of record.items.entries()) {
    if (!item.imageData) continue;
    phase = `thumbnail ${i + 1}`;
    (await SESSION_DECODERS.thumbnail(item.imageData)).close();
  }
  const ms = performance.now() - start;
  const { largest, worst } = beat.stop();
  return { ms, stallMs: largest, worst, fileMs: 0, toasts: [] };
}

/** The floor of a save: serialise and encode in one go, then the same write. */
export async function saveFloor(path: string | null): Promise<RoadTimes> {
  const doc = kolvex().scene;
  phase = 'serialising';
  const beat = heartbeat();
  const start = performance.now();
  const chunks = serializeSceneBytes(doc, { viewMode: 1 });
  const written = performance.now();
  phase = 'writing';
  await writeFile(path, chunks);
  const end = performance.now();
  const { largest, worst } = beat.stop();
  return { ms: end - start, stallMs: largest, worst, fileMs: end - written, toasts: [] };
}

/** Whether the opened board holds every picture of the file, byte for byte. */
export function verify(): boolean {
  const expected = parseScene(new TextDecoder().decode(state.file!)).items;
  const items = kolvex().scene.items;
  if (items.length !== expected.length) return false;
  return items.every((item, i) => {
    const a = item.originalData!;
    const b = expected[i].imageData!;
    if (a.length !== b.length) return false;
    for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) return false;
    return true;
  });
}

/** The host's file read alone, for comparison with the open: its time and the page's longest stall. */
export async function readAlone(path: string): Promise<{ ms: number; stallMs: number }> {
  phase = 'reading';
  const beat = heartbeat();
  const start = performance.now();
  const bytes = await createHostFiles(getHostChannel()!).readFile(path);
  const ms = performance.now() - start;
  const { largest } = beat.stop();
  if (bytes.length !== state.file!.length) throw new Error('the host read a different file');
  return { ms, stallMs: largest };
}

/** Grants the path as a dialog would (the host's test build). */
export async function grant(path: string): Promise<void> {
  await getHostChannel()!.callFramework('test.grantPath', { path, kind: 'file' });
}

/** Writes the board file for a later open through the host. */
export async function writeFileToHost(path: string): Promise<void> {
  await createHostFiles(getHostChannel()!).writeFile(path, [state.file! as Uint8Array<ArrayBuffer>]);
}
