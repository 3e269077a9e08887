// Writes pictures as separate files, each with its stored bytes in its own
// format, under safe and unique names.
import type { BoardItem } from '../model/BoardItem.ts';
import { imageExtension, MAX_NAME_COUNTER, numberedFileName, sanitizeFileName } from './exportFileNames.ts';
import { isOverwriteRefusal, type ExportTarget } from './exportTargets.ts';

export interface ImageExportResult {
  written: string[];
  failures: string[];
}

export interface ExportItemImagesOptions {
  items: readonly BoardItem[];
  target: ExportTarget;
  /** PNG bytes of the item as the board shows it, for a picture without stored bytes; null without a bitmap. */
  pngOf(item: BoardItem): Promise<Uint8Array | null>;
  /** Called after each item, with how many of how many are done. */
  onProgress?(done: number, total: number): void;
  /**
   * A turn of the page, awaited between items once they have run
   * `TURN_AFTER_MS` since the last one, so a long export leaves the page
   * its input, drawing and progress toast.
   */
  between?(): Promise<void>;
  /** The clock the slices are measured on, in ms (performance.now by default). */
  now?(): number;
}

/**
 * Items are written in slices of this many ms, a turn between slices. A
 * turn after every item cost more than the writes: 2,000 pictures to a
 * memory target took 164 ms against a few ms of bare writes, nearly all
 * of it turns. A slice this long still leaves the page a turn within a
 * display frame.
 */
export const TURN_AFTER_MS = 8;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

// The first free name from counter k on, as uniqueFileName would give it,
// starting past names a refusing folder already turned down.
async function freeName(stem: string, ext: string, used: Set<string>, target: ExportTarget, from: number): Promise<{ name: string; k: number }> {
  for (let k = from; k <= MAX_NAME_COUNTER; k++) {
    const name = numberedFileName(stem, ext, k);
    const key = name.toLowerCase();
    if (used.has(key) || (await target.exists(name))) continue;
    used.add(key);
    return { name, k };
  }
  throw new Error(`No free file name for ${stem}.${ext}`);
}

// Writes one item's file; answers the name written, or null when the item
// has neither stored bytes nor a bitmap to render.
async function exportOne(item: BoardItem, options: ExportItemImagesOptions, used: Set<string>): Promise<string | null> {
  const { target } = options;
  let bytes: Uint8Array;
  let ext: string;
  if (item.originalData && item.originalData.length > 0) {
    bytes = item.originalData;
    ext = imageExtension(bytes, item.originalUTI, item.sourcePath);
  } else {
    const png = await options.pngOf(item);
    if (!png) return null;
    bytes = png;
    ext = 'png';
  }
  const stem = sanitizeFileName(item.name === '' ? 'Image' : item.name);
  // A name free when checked may be taken before the write lands (the
  // host's exists answers false on any failure, and the folder refuses to
  // overwrite): take the next name then.
  let k = 1;
  for (;;) {
    const found = await freeName(stem, ext, used, target, k);
    try {
      await target.writeFile(found.name, bytes);
      return found.name;
    } catch (error) {
      if (!isOverwriteRefusal(error) || found.k >= MAX_NAME_COUNTER) throw error;
      k = found.k + 1;
    }
  }
}

/** Writes each item's picture file to the target; one failing item never stops the others. */
export async function exportItemImages(options: ExportItemImagesOptions): Promise<ImageExportResult> {
  const { items } = options;
  const used = new Set<string>();
  const result: ImageExportResult = { written: [], failures: [] };
  const now = options.now ?? (() => performance.now());
  let sliceStart = now();
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    try {
      const name = await exportOne(item, options, used);
      if (name === null) result.failures.push(item.name || 'An image');
      else result.written.push(name);
    } catch (error) {
      result.failures.push(`${item.name}: ${messageOf(error)}`);
    }
    options.onProgress?.(i + 1, items.length);
    if (options.between && i + 1 < items.length && now() - sliceStart >= TURN_AFTER_MS) {
      await options.between();
      sliceStart = now();
    }
  }
  return result;
}

/** The report of an image export: a toast text, or an error title and message. */
export function imageExportReport(result: ImageExportResult): { kind: 'toast'; text: string } | { kind: 'error'; title: string; message: string } {
  const n = result.written.length;
  const count = `Exported ${n} ${n === 1 ? 'image' : 'images'}`;
  if (result.failures.length === 0) return { kind: 'toast', text: count };
  const lines = result.failures.slice(0, 8).join('\n');
  if (n === 0) return { kind: 'error', title: 'Export failed', message: lines };
  return { kind: 'error', title: 'Some images were not exported', message: `Exported ${n}.\n${lines}` };
}
