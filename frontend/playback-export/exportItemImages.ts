// Writes pictures as separate files, each with its stored bytes in its own
// format, under safe and unique names.
import type { BoardItem } from '../model/BoardItem.ts';
import { caseKey, firstFileName, imageExtension, MAX_NAME_COUNTER, numberedFileName, sanitizeFileName } from './exportFileNames.ts';
import { isOverwriteRefusal, type ExportTarget, type TakenNames } from './exportTargets.ts';

export interface ImageExportResult {
  written: string[];
  failures: string[];
}

export interface ExportItemImagesOptions {
  items: readonly BoardItem[];
  target: ExportTarget;
  /** PNG bytes of the item as the board shows it, for a picture without stored bytes; null without a bitmap. */
  pngOf(item: BoardItem): Promise<Uint8Array | null>;
  /** Called at the end of each slice and after the last item, with how many of how many are done. */
  onProgress?(done: number, total: number): void;
  /**
   * A turn of the page, awaited between items once they have run
   * `TURN_AFTER_MS` since the last one, so a long export leaves the page
   * its input, drawing and progress toast.
   */
  between?(): Promise<void>;
  /**
   * The clock the slices are measured on, in ms: Date.now by default, as
   * performance.now cost Chromium a third of an export of 2,000 pictures to
   * memory; whole ms are fine for slices of 8.
   */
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

/**
 * Items that may pass without a look at the clock while items run far
 * faster than a slice: reading the clock after each cost as much as a
 * memory target's write. Each look allows half the items the slice's pace
 * so far leaves room for, at most this many, so a slow item after fast ones
 * holds the turn back by this many items at most.
 */
export const MAX_ITEMS_UNTIMED = 8;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** An export under way: its items, where its results go and its slice. */
interface ImageExport {
  readonly items: readonly BoardItem[];
  readonly target: ExportTarget;
  readonly result: ImageExportResult;
  readonly now: () => number;
  readonly onProgress: ((done: number, total: number) => void) | undefined;
  sliceStart: number;
  sliceItems: number;
  untimed: number;
  /** Set where writing at once stopped for a turn. */
  turnDue: boolean;
}

/**
 * Counts item `i` as done: tells progress after the last item, and reads
 * the clock when the items allowed without a look are spent. Answers true
 * when a turn is due (progress told), which only the caller can take.
 */
function itemDone(run: ImageExport, i: number): boolean {
  const total = run.items.length;
  if (i + 1 === total) {
    run.onProgress?.(total, total);
    return false;
  }
  run.sliceItems++;
  if (run.untimed > 0) {
    run.untimed--;
    return false;
  }
  // A wall clock set back ends the slice too.
  const elapsed = run.now() - run.sliceStart;
  if (elapsed >= TURN_AFTER_MS || elapsed < 0) {
    run.onProgress?.(i + 1, total);
    return true;
  }
  // Whole ms: a slice read as 0 ms so far is taken as 1.
  run.untimed = Math.min(MAX_ITEMS_UNTIMED, Math.floor(((TURN_AFTER_MS - elapsed) * run.sliceItems) / Math.max(elapsed, 1) / 2));
  return false;
}

/** Writes bytes under the item's first free name through a target writing at once; answers the name. */
function writeNow(target: ExportTarget, item: BoardItem, bytes: Uint8Array, ext: string): string {
  // The stem is made only for a name taken already: the first name is
  // most often the item's own.
  let name = firstFileName(item.name, ext);
  if (target.writeFileNow!(name, bytes)) return name;
  const stem = sanitizeFileName(item.name);
  for (let k = 2; k <= MAX_NAME_COUNTER; k++) {
    name = numberedFileName(stem, ext, k);
    if (target.writeFileNow!(name, bytes)) return name;
  }
  throw new Error(`No free file name for ${stem}.${ext}`);
}

/**
 * Items from `from` on with stored bytes, written at once in a plain loop,
 * until one needs rendering or a turn is due (`turnDue` set); answers the
 * index of the first item not written. A plain function, as JavaScriptCore
 * left the same loop in an async function in its baseline tier (sampled):
 * a quarter of an export of 2,000 pictures to memory.
 */
function writeStoredNow(run: ImageExport, from: number): number {
  const { items, target, result } = run;
  const last = items.length - 1;
  // The items allowed without a look at the clock are counted down here
  // and the run told of them only when they are spent: counted on the run
  // through a call per item, they cost JavaScriptCore about as much as the
  // clock reads they save.
  let untimed = run.untimed;
  let counted = 0;
  for (let i = from; i <= last; i++) {
    const item = items[i];
    const bytes = item.originalData;
    if (!bytes || bytes.length === 0) {
      run.untimed = untimed;
      run.sliceItems += counted;
      return i;
    }
    try {
      result.written.push(writeNow(target, item, bytes, imageExtension(bytes, item.originalUTI, item.sourcePath)));
    } catch (error) {
      result.failures.push(`${item.name}: ${messageOf(error)}`);
    }
    if (untimed > 0 && i < last) {
      untimed--;
      counted++;
      continue;
    }
    run.untimed = untimed;
    run.sliceItems += counted;
    counted = 0;
    if (itemDone(run, i)) {
      run.turnDue = true;
      return i + 1;
    }
    untimed = run.untimed;
  }
  run.untimed = untimed;
  run.sliceItems += counted;
  return items.length;
}

/** Writes one item, rendering it when it has no stored bytes, and awaiting the write where the target does not write at once. */
async function writeOne(run: ImageExport, item: BoardItem, pngOf: (item: BoardItem) => Promise<Uint8Array | null>, taken: TakenNames | null, used: Set<string>): Promise<void> {
  const { target, result } = run;
  try {
    let bytes = item.originalData;
    let ext = 'png';
    if (bytes && bytes.length > 0) ext = imageExtension(bytes, item.originalUTI, item.sourcePath);
    else {
      bytes = await pngOf(item);
      // A rendered picture is slow: the clock is read after it.
      run.untimed = 0;
    }
    // Without stored bytes or a bitmap to render there is nothing to write.
    if (!bytes) {
      result.failures.push(item.name || 'An image');
      return;
    }
    if (typeof target.writeFileNow === 'function') {
      result.written.push(writeNow(target, item, bytes, ext));
      return;
    }
    let stem: string | null = null;
    for (let k = 1; ; k++) {
      if (k > MAX_NAME_COUNTER) throw new Error(`No free file name for ${stem}.${ext}`);
      const name = k === 1 ? firstFileName(item.name, ext) : numberedFileName((stem ??= sanitizeFileName(item.name)), ext, k);
      const key = caseKey(name);
      if (used.has(key) || (taken ? taken.has(name) : await target.exists(name))) continue;
      used.add(key);
      try {
        await target.writeFile(name, bytes);
      } catch (error) {
        // A name free when checked may be taken before the write lands
        // (the host's exists answers false on any failure, and the
        // folder refuses to overwrite): take the next name then.
        if (isOverwriteRefusal(error) && k < MAX_NAME_COUNTER) continue;
        throw error;
      }
      result.written.push(name);
      return;
    }
  } catch (error) {
    result.failures.push(`${item.name}: ${messageOf(error)}`);
  }
}

/**
 * Writes each item's picture file to the target; one failing item never
 * stops the others. Progress is told at the end of each slice and at the
 * end: the toast shows it only at a turn, and making its text for every
 * item cost more than the writes.
 */
export async function exportItemImages(options: ExportItemImagesOptions): Promise<ImageExportResult> {
  const { items, target } = options;
  const now = options.now ?? Date.now;
  // A target writing at once answers for its names itself, its own
  // writes among them: the export keeps no set of its own then, and
  // awaits nothing for an item with stored bytes.
  const writesNow = typeof target.writeFileNow === 'function';
  const taken = writesNow ? null : ((await target.takenNames?.()) ?? null);
  const run: ImageExport = { items, target, result: { written: [], failures: [] }, now, onProgress: options.onProgress, sliceStart: now(), sliceItems: 0, untimed: 0, turnDue: false };
  const used = new Set<string>();
  let i = 0;
  while (i < items.length) {
    let turn: boolean;
    if (writesNow) {
      run.turnDue = false;
      i = writeStoredNow(run, i);
      turn = run.turnDue;
      if (!turn && i < items.length) {
        // An item without stored bytes, rendered.
        await writeOne(run, items[i], options.pngOf, taken, used);
        turn = itemDone(run, i);
        i++;
      }
    } else {
      await writeOne(run, items[i], options.pngOf, taken, used);
      turn = itemDone(run, i);
      i++;
    }
    if (turn) {
      if (options.between) await options.between();
      run.sliceStart = now();
      run.sliceItems = 0;
    }
  }
  return run.result;
}

// One formatter kept: JavaScriptCore builds a new one for every
// toLocaleString('en-US'), about 56 µs, and the text is made at the end of
// every slice and of the export: that alone was a third of the writes of
// 2,000 pictures to memory.
let counts: Intl.NumberFormat | null = null;

/** The progress toast's text: "Exporting images… 120 of 2,000". */
export function imageExportProgressText(done: number, total: number): string {
  counts ??= new Intl.NumberFormat('en-US');
  return `Exporting images… ${counts.format(done)} of ${counts.format(total)}`;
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
