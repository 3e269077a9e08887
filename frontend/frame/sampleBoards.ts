// The boards a window can start with besides an empty one: the built-in
// sample boards the address may name, and a synthetic stress board of small
// and huge pictures for automation and the self-test.
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import type { BoardSession, ItemLoadError } from '../model/BoardSession.ts';
import { placeholderImage, withSize } from '../model/ImageRecord.ts';

/** The sample boards the "scene" query may name. */
export const FIXTURE_SCENES: readonly string[] = [
  'empty.kolvex',
  'basic.kolvex',
  'transforms.kolvex',
  'notes.kolvex',
  'animated.kolvex',
  'animated-apng.kolvex',
  'focus-and-flip.kolvex',
  'clamping.kolvex',
  'hostile-names.kolvex',
];

/** The page's fetch, as far as sample loading uses it. */
export type SampleFetch = (url: string, init: { cache: 'no-store' }) => Promise<{ ok: boolean; status: number; text(): Promise<string>; arrayBuffer(): Promise<ArrayBuffer> }>;

export interface SampleServices {
  fetch?: SampleFetch;
  /** Told each per-picture load error, in order. */
  toast?: (text: string, kind: 'error') => void;
}

const SMALL_URL = '/images/orientation.png';
const HUGE_URL = '/images/huge-6000x4500.png';
const SMALL_PIXELS = { width: 256, height: 192 };
const HUGE_PIXELS = { width: 6000, height: 4500 };

function pageFetch(): SampleFetch {
  return (url, init) => fetch(url, init);
}

/** Loads a built-in sample board by name into the session. */
export async function loadFixtureScene(session: BoardSession, name: string, services: SampleServices = {}): Promise<{ scene: BoardDocument; errors: ItemLoadError[] }> {
  if (!FIXTURE_SCENES.includes(name)) throw new Error(`Unknown fixture scene: ${name}`);
  const response = await (services.fetch ?? pageFetch())(`/scenes/${name}`, { cache: 'no-store' });
  if (!response.ok) throw new Error(`Could not load ${name}: HTTP ${response.status}`);
  const result = await session.loadText(await response.text());
  for (const error of result.errors) services.toast?.(error.message, 'error');
  return result;
}

async function fetchBytes(url: string, fetcher: SampleFetch): Promise<Uint8Array> {
  const response = await fetcher(url, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function stressItem(name: string, bytes: Uint8Array, pixels: { width: number; height: number }, center: { x: number; y: number }, size: { width: number; height: number }): BoardItem {
  const record = placeholderImage(bytes);
  if (!record) throw new Error(`${name}: the sample picture is no picture`);
  const item = new BoardItem('image');
  item.name = name;
  item.center = center;
  item.size = size;
  item.originalData = bytes;
  item.image = withSize(record, pixels.width, pixels.height);
  return item;
}

/**
 * Builds a board of `count` pictures, `huge` of them 6000 x 4500, makes it
 * the session's board and decodes each thumbnail in turn. Counts are taken
 * as whole numbers.
 */
export async function buildStressScene(session: BoardSession, count = 40, huge = 4, services: SampleServices = {}): Promise<BoardDocument> {
  const fetcher = services.fetch ?? pageFetch();
  const small = await fetchBytes(SMALL_URL, fetcher);
  const large = await fetchBytes(HUGE_URL, fetcher);
  const hugeCount = Math.max(0, Math.floor(huge));
  const smallCount = Math.max(0, Math.floor(count) - hugeCount);
  const scene = new BoardDocument();
  for (let c = 0; c < smallCount; c++) {
    const column = c % 6;
    const row = Math.floor(c / 6);
    scene.items.push(stressItem(`small-${c + 1}.png`, small, SMALL_PIXELS, { x: (column - 2.5) * 190, y: (row - 2.5) * 150 - 520 }, { width: 128, height: 96 }));
  }
  for (let c = 0; c < hugeCount; c++) {
    scene.items.push(stressItem(`huge-${c + 1}.png`, large, HUGE_PIXELS, { x: (c - (hugeCount - 1) / 2) * 1400, y: 420 }, { width: 1200, height: 900 }));
  }
  scene.camera = { center: { x: 0, y: -120 }, zoom: 0.22 };
  // The old board's pictures go with it.
  session.bitmaps.clear();
  session.previews.clear();
  session.grayscale.clear();
  session.frames.clear();
  session.errors = [];
  session.scene = scene;
  for (const item of scene.items) await session.bitmaps.ensureThumbnail(item);
  return scene;
}
