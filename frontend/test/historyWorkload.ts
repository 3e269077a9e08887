// The undo history benchmark's workload, run in Node and in Chromium alike:
// a board of 400 pictures, with or without 200 MB of picture bytes, and
// steps of a one-item move through the history as the board view records it.
import { UndoHistory, isSnapshotEntry } from '../board/UndoHistory.ts';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';

export const HISTORY_ITEMS = 400;
export const HISTORY_BYTES = 200 * 1024 * 1024;

/** Per step of the history, in milliseconds and bytes. */
export interface HistoryFigures {
  openCommitMs: number;
  undoMs: number;
  redoMs: number;
  heapPerStepBytes: number;
}

/** A board of 400 pictures; with bytes they share 200 MB between them. */
export function historyBoard(withBytes: boolean): BoardDocument {
  const doc = new BoardDocument();
  const each = Math.floor(HISTORY_BYTES / HISTORY_ITEMS);
  for (let i = 0; i < HISTORY_ITEMS; i++) {
    const item = new BoardItem('image');
    item.center = { x: (i % 20) * 120, y: Math.floor(i / 20) * 120 };
    item.size = { width: 100, height: 100 };
    item.name = `picture ${i}`;
    if (withBytes) {
      item.originalData = new Uint8Array(each);
      item.image = { container: 'png', width: 1000, height: 1000 };
    }
    doc.items.push(item);
  }
  return doc;
}

/**
 * Times `steps` one-item moves (open and commit), then as many undos and
 * redos; heap growth per step is measured over the moves by the caller's
 * heap probe after forced collection.
 */
export async function runHistoryWorkload(
  withBytes: boolean,
  steps: number,
  heap: () => Promise<number>,
): Promise<HistoryFigures> {
  const doc = historyBoard(withBytes);
  const history = new UndoHistory();
  const focus = () => null;
  const move = (i: number) => {
    history.begin(doc, focus);
    const item = doc.items[i % doc.items.length];
    item.center = { x: item.center.x + 1, y: item.center.y };
    history.commit(true);
  };
  const replay = (direction: 'undo' | 'redo') => {
    const entry = history.step(direction, doc, focus);
    if (entry && isSnapshotEntry(entry)) entry.apply(doc);
  };
  // Warm up every code path, then start from an empty history.
  for (let round = 0; round < 3; round++) {
    for (let i = 0; i < 20; i++) move(i);
    for (let i = 0; i < 20; i++) replay('undo');
    for (let i = 0; i < 20; i++) replay('redo');
  }
  history.clear();
  move(0);
  const heapBefore = await heap();
  let t0 = performance.now();
  for (let i = 1; i <= steps; i++) move(i);
  const openCommitMs = (performance.now() - t0) / steps;
  const heapAfter = await heap();
  t0 = performance.now();
  for (let i = 0; i < steps; i++) replay('undo');
  const undoMs = (performance.now() - t0) / steps;
  t0 = performance.now();
  for (let i = 0; i < steps; i++) replay('redo');
  const redoMs = (performance.now() - t0) / steps;
  return { openCommitMs, undoMs, redoMs, heapPerStepBytes: (heapAfter - heapBefore) / steps };
}
