import { AnimationInfo } from './animation/AnimationInfo.ts';
import { BoardItem, DEFAULT_STROKE_COLOR, DEFAULT_STROKE_WIDTH } from './BoardItem.ts';
import { MAX_ZOOM, MIN_ZOOM, type Camera } from './camera.ts';
import { clamp, noteScale, NOTE_METRICS, unionRect, type Colour, type Point, type Rect } from './geometry.ts';
import { placeholderImage } from './ImageRecord.ts';
import { encodeItemPng, type SceneColourRecord, type SceneItemRecord, type SceneRecord } from './board-file/SceneRecord.ts';

/** How the board's grid is drawn; a view setting not stored in the board file. */
export interface GridSettings {
  visible: boolean;
  style: 'lines' | 'dots' | 'none';
  snap: boolean;
  /** Cell size, board units. */
  cell: number;
}

/** Default board colour. */
export const DEFAULT_BACKGROUND: Readonly<Colour> = { r: 0.11, g: 0.11, b: 0.12, a: 1 };
/** Default grid; every board gets its own copy. */
export const DEFAULT_GRID: Readonly<GridSettings> = { visible: true, style: 'lines', snap: false, cell: 100 };

// The writer replaces a number that is not finite with its field's default:
// JSON would write it as null, which the strict reader refuses, so the board
// could never be opened again.
const finite = (value: number, fallback: number): number => (Number.isFinite(value) ? value : fallback);
const integer = (value: number, fallback: number): number => (Number.isInteger(value) ? value : fallback);
const colourRecord = (c: Colour, fallback: Readonly<Colour>): SceneColourRecord => ({
  r: finite(c.r, fallback.r),
  g: finite(c.g, fallback.g),
  b: finite(c.b, fallback.b),
  a: finite(c.a, fallback.a),
});

/** The open board: its items in drawing order and its view state. */
export class BoardDocument {
  /** Drawing order: the first is at the bottom. */
  items: BoardItem[] = [];
  selection = new Set<string>();
  camera: Camera = { center: { x: 0, y: 0 }, zoom: 1 };
  background: Colour = { ...DEFAULT_BACKGROUND };
  grid: GridSettings = { ...DEFAULT_GRID };
  fileURL: string | null = null;
  boardFlipped = false;
  /** x of the mirror axis, board units. */
  flipCenterX = 0;
  dirty = false;
  editRevision = 0;

  /** Records one edit: marks the board changed and counts the revision. */
  markEdited(): void {
    this.dirty = true;
    this.editRevision += 1;
  }

  /** The item with that id. */
  item(id: string): BoardItem | undefined {
    return this.items.find((it) => it.id === id);
  }

  /** The selected items in drawing order. */
  sortedSelection(): BoardItem[] {
    return this.items.filter((it) => this.selection.has(it.id));
  }

  /** The topmost item under the board point. */
  hitTest(point: Point): BoardItem | undefined {
    for (let i = this.items.length - 1; i >= 0; i--) if (this.items[i].hitTest(point)) return this.items[i];
    return undefined;
  }

  /** The union of the items' bounds, or null for none. */
  bounds(list: readonly BoardItem[]): Rect | null {
    let result: Rect | null = null;
    for (const it of list) result = result ? unionRect(result, it.bounds()) : it.bounds();
    return result;
  }

  /** Bounds of the selected items, or null without a selection. */
  selectionBounds(): Rect | null {
    return this.bounds(this.sortedSelection());
  }

  /** Bounds of every picture and note, or null for an empty board. */
  sceneBounds(): Rect | null {
    return this.bounds(this.items.filter((it) => it.kind === 'image' || it.kind === 'note'));
  }

  /** Moves the items with these ids on top, keeping their relative order. */
  bringToFront(ids: ReadonlySet<string> | readonly string[]): void {
    const set = ids instanceof Set ? ids : new Set(ids as readonly string[]);
    const rest = this.items.filter((it) => !set.has(it.id));
    const moved = this.items.filter((it) => set.has(it.id));
    this.items = [...rest, ...moved];
  }

  /**
   * The board as a plain record in the file's key order, bytes still as
   * bytes. Items without bytes but with a picture ask the PNG encoder hook.
   */
  document(): SceneRecord {
    return {
      format: 'kolvex',
      background: colourRecord(this.background, DEFAULT_BACKGROUND),
      camera: {
        cx: finite(this.camera.center.x, 0),
        cy: finite(this.camera.center.y, 0),
        zoom: finite(this.camera.zoom, 1),
      },
      items: this.items.map(itemRecord),
      boardFlipped: this.boardFlipped === true,
      flipCenterX: finite(this.flipCenterX, 0),
    };
  }

  /**
   * A new board from a validated record, with every value clamped to its
   * range. Throws a plain error for a stroke point with fewer than two
   * numbers.
   */
  static load(record: SceneRecord): BoardDocument {
    const doc = BoardDocument.#withoutItems(record);
    for (const r of record.items) {
      if (r.kind === 'drawing') continue;
      doc.items.push(loadItem(r));
    }
    return doc;
  }

  /**
   * The same board as `load`, built a slice of items at a time: each
   * `step(sliceMs)` builds items for about that long (at least eight) and
   * says whether the board is done. Each picture is sniffed and its size read from its
   * header, which for a board of big photos held the page past a frame.
   */
  static building(record: SceneRecord): { readonly board: BoardDocument; step(sliceMs: number): boolean } {
    const board = BoardDocument.#withoutItems(record);
    let next = 0;
    return {
      board,
      step(sliceMs: number): boolean {
        const start = performance.now();
        let built = 0;
        while (next < record.items.length) {
          const r = record.items[next++];
          if (r.kind === 'drawing') continue;
          board.items.push(loadItem(r));
          // A small board is built in one step whatever the clock says.
          if (++built >= BUILD_MIN_ITEMS_PER_STEP && performance.now() - start >= sliceMs) break;
        }
        return next >= record.items.length;
      },
    };
  }

  static #withoutItems(record: SceneRecord): BoardDocument {
    const doc = new BoardDocument();
    doc.background = { ...record.background };
    doc.camera = {
      center: { x: record.camera.cx, y: record.camera.cy },
      zoom: clamp(record.camera.zoom, MIN_ZOOM, MAX_ZOOM),
    };
    doc.boardFlipped = record.boardFlipped ?? false;
    doc.flipCenterX = record.flipCenterX ?? 0;
    return doc;
  }
}

// Items a step of a board's build makes at least: a board of a few is
// never held back a turn by a slow moment of a busy machine.
const BUILD_MIN_ITEMS_PER_STEP = 8;

function itemRecord(item: BoardItem): SceneItemRecord {
  let bytes = item.originalData;
  let uti = item.originalUTI;
  if (!bytes && item.image) {
    const png = encodeItemPng(item);
    if (png) {
      bytes = png;
      uti = 'public.png';
    }
  }
  const isNote = item.kind === 'note';
  const r: SceneItemRecord = {
    kind: item.kind,
    cx: finite(item.center.x, 0),
    cy: finite(item.center.y, 0),
    w: finite(item.size.width, 100),
    h: finite(item.size.height, 100),
    rotation: finite(item.rotation, 0),
    cardRotation: finite(item.cardRotation, 0),
    opacity: finite(item.opacity, 1),
    grayscale: item.grayscale === true,
    bilinear: item.bilinear === true,
    flipX: item.flipX === true,
    name: item.name,
    crop: [finite(item.crop.x, 0), finite(item.crop.y, 0), finite(item.crop.width, 1), finite(item.crop.height, 1)],
    contentZoom: finite(item.contentZoom, 1),
    contentScale: [finite(item.contentScale.width, 1), finite(item.contentScale.height, 1)],
    contentOffset: [finite(item.contentOffset.x, 0), finite(item.contentOffset.y, 0)],
    focusZoom: finite(item.focusZoom, 1),
    focusRotation: finite(item.focusRotation, 0),
    focusPan: [finite(item.focusPan.x, 0), finite(item.focusPan.y, 0)],
    focusFlipX: item.focusFlipX === true,
  };
  if (item.focusFlipX) r.focusFlipAxis = finite(item.focusFlipAxis, 0);
  r.focusInitialized = item.focusInitialized === true;
  if (item.sourcePath !== null) r.sourcePath = item.sourcePath;
  if (uti !== null) r.imageUTI = uti;
  if (bytes !== null) r.imageData = bytes;
  if (item.text !== '') r.text = item.text;
  r.fontSize = finite(item.fontSize, NOTE_METRICS.defaultFontSize);
  if (isNote) r.noteAlignment = integer(item.noteAlignment, 0);
  if (item.strokes.length > 0) r.strokes = item.strokes.map((s) => s.map((p) => [finite(p.x, 0), finite(p.y, 0)]));
  r.strokeColor = colourRecord(item.strokeColor, DEFAULT_STROKE_COLOR);
  r.strokeWidth = finite(item.strokeWidth, DEFAULT_STROKE_WIDTH);
  if (item.supportsPlayback) {
    r.playbackFrame = integer(item.frameIndex, 0);
    r.playbackSpeed = finite(item.playbackSpeed, 1);
  }
  return r;
}

function loadItem(r: SceneItemRecord): BoardItem {
  const isNote = r.kind === 'note';
  const item = new BoardItem(isNote ? 'note' : 'image');
  item.center = { x: r.cx, y: r.cy };
  item.size = { width: Math.max(r.w, 1), height: Math.max(r.h, 1) };
  item.rotation = r.rotation;
  item.cardRotation = isNote ? 0 : (r.cardRotation ?? 0);
  item.opacity = clamp(r.opacity, 0, 1);
  item.grayscale = r.grayscale;
  item.bilinear = r.bilinear;
  item.flipX = r.flipX ?? false;
  item.name = r.name;
  if (r.crop.length === 4) {
    const x = clamp(r.crop[0], 0, 0.99);
    const y = clamp(r.crop[1], 0, 0.99);
    item.crop = { x, y, width: clamp(r.crop[2], 0.01, 1 - x), height: clamp(r.crop[3], 0.01, 1 - y) };
  }
  item.contentZoom = clamp(r.contentZoom ?? 1, 0.1, 8);
  if (r.contentScale?.length === 2) {
    item.contentScale = { width: Math.max(r.contentScale[0], 0.001), height: Math.max(r.contentScale[1], 0.001) };
  }
  if (r.contentOffset?.length === 2) item.contentOffset = { x: r.contentOffset[0], y: r.contentOffset[1] };
  item.focusZoom = clamp(r.focusZoom ?? 1, 0.1, 8);
  item.focusRotation = r.focusRotation ?? 0;
  if (r.focusPan?.length === 2) item.focusPan = { x: r.focusPan[0], y: r.focusPan[1] };
  item.focusFlipX = r.focusFlipX ?? false;
  item.focusFlipAxis = clamp(r.focusFlipAxis ?? 0, -1, 1);
  item.focusInitialized = r.focusInitialized ?? false;
  item.clampContentOffset();
  item.sourcePath = r.sourcePath ?? null;
  item.originalUTI = r.imageUTI ?? null;
  if (r.imageData) {
    item.originalData = r.imageData;
    item.image = placeholderImage(r.imageData);
    // Only these containers animate; the frame walkers would each throw on
    // the rest, three exceptions a picture on a board of thousands of JPEGs.
    const container = item.image?.container;
    if (container === 'gif' || container === 'png' || container === 'webp') {
      const animation = AnimationInfo.fromData(r.imageData);
      if (animation) {
        item.animation = animation;
        item.frameIndex = animation.wrapped(r.playbackFrame ?? 0);
        item.playbackSpeed = clamp(r.playbackSpeed ?? 1, 0.1, 4);
      }
    }
  }
  item.text = r.text ?? '';
  if (r.fontSize !== undefined) item.fontSize = isNote ? clamp(r.fontSize, 0.25, 1600) : r.fontSize;
  if (r.noteAlignment !== undefined) item.noteAlignment = r.noteAlignment >= 0 && r.noteAlignment <= 4 ? r.noteAlignment : 0;
  if (isNote) {
    const s = noteScale(item.fontSize);
    item.size = {
      width: Math.max(item.size.width, NOTE_METRICS.minWidth * s),
      height: Math.max(item.size.height, NOTE_METRICS.minHeight * s),
    };
  }
  if (r.strokes) {
    item.strokes = [];
    for (const stroke of r.strokes) {
      if (stroke.length < 2) continue;
      item.strokes.push(
        stroke.map((p) => {
          if (p.length < 2) throw new Error('strokes: point must contain at least two numbers');
          return { x: p[0], y: p[1] };
        }),
      );
    }
  }
  if (r.strokeColor) item.strokeColor = { ...r.strokeColor };
  if (r.strokeWidth !== undefined) item.strokeWidth = r.strokeWidth;
  return item;
}
