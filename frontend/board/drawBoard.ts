// The board's drawing on a 2D canvas: background, grid, items, note text,
// marquee, selection overlay, confirm bar and empty-board hint. Export calls
// drawItem with the same code and no view caches.
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardDocument } from '../model/BoardDocument.ts';
import { boardToScreen, viewportBoardBounds } from '../model/camera.ts';
import { EMPTY_HINT_FONT, EMPTY_HINT_TEXT } from './boardCanvas.ts';
import type { Point, Rect } from '../model/geometry.ts';
import type { TieredBitmap } from '../model/caches/TieredBitmap.ts';
import { greyCopy } from '../model/caches/GrayscaleCache.ts';
import type { PreviewCache } from '../model/caches/PreviewCache.ts';
import { setSmoothing } from '../model/setSmoothing.ts';
import { colourToCss } from './colourToCss.ts';
import type { BoardBackdrop } from './BoardBackdrop.ts';
import type { ConfirmBarLayout } from './confirmBarLayout.ts';
import { ItemLayer } from './tileLayerPlan.ts';
import { gridSpacing } from './gridSpacing.ts';
import { NOTE_REFERENCE_FONT_PX, NoteLayoutCache, layoutNoteText, noteFont, noteReferenceScale, scaledNoteMeasure, type NoteLayout, type TextMeasure } from './noteLayout.ts';
import {
  frameIsLarge,
  handlePoint,
  isLoneNote,
  selectionFrame,
  type OrientedBox,
} from './selectionGeometry.ts';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** A drawable picture of an item and the tier it came from. */
export type ItemBitmap = TieredBitmap;

/** Anything that gives an item's current picture. */
export interface ItemBitmapSource {
  /** The picture to draw now: a use, which keeps it while it is drawn. */
  bitmapFor(item: BoardItem): ItemBitmap | null;
  /** The same picture for a check that draws nothing; bitmapFor where left out. */
  peek?(item: BoardItem): ItemBitmap | null;
}

/** The power-of-two preview cache's drawing call (and, where held, its drawing from a kept copy only). */
export type PreviewDrawer = Pick<PreviewCache, 'draw'> & Partial<Pick<PreviewCache, 'drawKept' | 'unsliced'>>;

/** The grayscale cache's lookup. */
export interface GrayscaleSource {
  get(itemId: string, tier: 'thumb' | 'full', source: CanvasImageSource, width: number, height: number): CanvasImageSource;
}

/** Options of drawItem. */
export interface DrawItemOptions {
  zoom: number;
  bitmaps: ItemBitmapSource;
  grayscale: GrayscaleSource | null;
  drawSelection: boolean;
  previews?: PreviewDrawer | null;
  screenScale?: number;
  /** Memo of note layouts; without one every drawing lays the note out afresh. */
  noteLayouts?: NoteLayoutCache | null;
}

/** What one drawing hands the layer. */
export interface TileLayerDrawing {
  scene: BoardDocument;
  /** The visible board area. */
  visible: Rect;
  zoom: number;
  devicePixelRatio: number;
  editingNoteId: string | null;
  /** The options the items are drawn with; zoom and screen scale are set per tile. */
  itemOptions: DrawItemOptions;
  onItemError?: (item: BoardItem, error: unknown) => void;
}

/** The level-of-detail layer as a drawing uses it (BoardTileLayer). */
export interface ItemTiles {
  /** The items drawn in full beneath and above the tiles, or null when the layer is off for this drawing. */
  plan(drawing: TileLayerDrawing): ItemLayer[] | null;
  /** Draws the visible tiles planned last. */
  drawTiles(context: Context): void;
}

/** Options of drawBoard. */
export interface DrawBoardOptions {
  scene: BoardDocument;
  viewport: { width: number; height: number };
  bitmaps: ItemBitmapSource;
  previews?: PreviewDrawer | null;
  devicePixelRatio?: number;
  grayscale?: GrayscaleSource | null;
  editingNoteId?: string | null;
  /** The marquee in board units. */
  marquee?: Rect | null;
  noteLayouts?: NoteLayoutCache | null;
  /** Told when an item throws while drawing; the board goes on with the next item. */
  onItemError?: (item: BoardItem, error: unknown) => void;
  /** The level-of-detail layer that draws small items from tiles; without it every item is drawn in full. */
  tiles?: ItemTiles | null;
  /**
   * Keeps the background and grid of a still view; without it they are
   * drawn every time. Only for a context at the device pixel ratio's scale.
   */
  backdrop?: Pick<BoardBackdrop, 'draw'> | null;
}

export const SELECTION_COLOUR = '#0a84ff';
export const FRAME_RESIZE_COLOUR = '#ff9f0a';
export const GREEN_HANDLE_COLOUR = '#30d158';
const GRID_LINE_COLOUR = 'rgba(255, 255, 255, 0.055)';
const GRID_DOT_COLOUR = 'rgba(255, 255, 255, 0.14)';
const MARQUEE_FILL = 'rgba(10, 132, 255, 0.12)';
const MARQUEE_STROKE = 'rgba(10, 132, 255, 0.8)';
const UNAVAILABLE_FILL = '#353941';
const UNAVAILABLE_TEXT = '#ffffff';
const NOTE_TEXT_COLOUR = '#ffffff';
const EMPTY_HINT_COLOUR = 'rgba(255,255,255,0.28)';
/** The placeholder text of a picture that cannot be shown, before its name. */
export const UNAVAILABLE_PREFIX = 'Preview unavailable - ';

/** Fills the card with the "Preview unavailable - " placeholder, in the card's frame. */
export function drawUnavailable(context: Context, item: BoardItem): void {
  const w = item.size.width;
  const h = item.size.height;
  context.fillStyle = UNAVAILABLE_FILL;
  context.fillRect(-w / 2, -h / 2, w, h);
  context.fillStyle = UNAVAILABLE_TEXT;
  context.font = `${Math.min(16, 0.4 * h)}px sans-serif`;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(UNAVAILABLE_PREFIX + item.name, 0, 0, Math.max(0.9 * w, 0));
}

function supportsFilter(context: Context): boolean {
  // WebKitGTK's canvas has no filter; there grayscale comes from pixel luma.
  return typeof (context as { filter?: unknown }).filter === 'string';
}

const lumaCopies = new WeakMap<object, { width: number; height: number; canvas: HTMLCanvasElement }>();

/**
 * A grayscale copy of a source made from its pixels' Rec. 709 luma, kept per
 * source so repeated drawings of one picture convert it once.
 */
export function lumaGrayscale(source: CanvasImageSource, width: number, height: number): CanvasImageSource {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  const known = lumaCopies.get(source as object);
  if (known && known.width === w && known.height === h) return known.canvas;
  const canvas = greyCopy(source, w, h);
  lumaCopies.set(source as object, { width: w, height: h, canvas });
  return canvas;
}

/**
 * Draws a picture item whose card centre is at (x0, y0) of the current
 * frame, unrotated there. Untransformed pictures draw straight at their
 * place, without saving the context; a clip, a content rotation or a mirror
 * moves the origin to the card centre inside a save.
 */
function drawImageItem(context: Context, item: BoardItem, options: DrawItemOptions, x0: number, y0: number): void {
  const bitmap = options.bitmaps.bitmapFor(item);
  const w = item.size.width;
  const h = item.size.height;
  if (!bitmap) {
    if (item.originalData && !item.image) {
      context.save();
      try {
        context.translate(x0, y0);
        drawUnavailable(context, item);
      } finally {
        context.restore();
      }
    }
    return;
  }
  const z = Math.max(item.contentZoom, 0.05);
  const cw = w * item.contentScale.width * z;
  const ch = h * item.contentScale.height * z;
  const ox = item.contentOffset.x;
  const oy = item.contentOffset.y;
  const rotation = item.rotation;
  // The clip only matters when the content can reach beyond the card.
  const needsClip =
    rotation !== 0 || Math.abs(ox) + Math.abs(cw) / 2 > w / 2 + 1e-9 || Math.abs(oy) + Math.abs(ch) / 2 > h / 2 + 1e-9;
  const needsSave = needsClip || item.flipX;
  let filtered = false;
  if (needsSave) {
    context.save();
    context.translate(x0, y0);
    x0 = 0;
    y0 = 0;
  }
  try {
    if (needsClip) {
      context.beginPath();
      context.rect(-w / 2, -h / 2, w, h);
      context.clip();
      if (rotation !== 0) context.rotate(rotation);
    }
    if (item.flipX) context.scale(-1, 1);
    const crop = item.crop;
    const sx = Math.max(0, crop.x) * bitmap.width;
    const sy = Math.max(0, crop.y) * bitmap.height;
    const sw = Math.max(0.000001, crop.width) * bitmap.width;
    const sh = Math.max(0.000001, crop.height) * bitmap.height;
    let source = bitmap.source;
    if (item.grayscale) {
      if (options.grayscale) {
        source = options.grayscale.get(item.id, bitmap.tier, bitmap.source, bitmap.width, bitmap.height);
      } else if (supportsFilter(context)) {
        context.filter = 'grayscale(1)';
        filtered = true;
      } else {
        source = lumaGrayscale(bitmap.source, bitmap.width, bitmap.height);
      }
    }
    const dx = x0 + ox - cw / 2;
    const dy = y0 + oy - ch / 2;
    const scale = options.screenScale;
    if (options.previews && scale !== undefined) {
      options.previews.draw(context, item.id, source, sx, sy, sw, sh, dx, dy, cw, ch, scale, item.bilinear);
    } else {
      const smaller = scale !== undefined && (Math.abs(cw) * scale < sw || Math.abs(ch) * scale < sh);
      setSmoothing(context, item.bilinear || smaller);
      context.drawImage(source, sx, sy, sw, sh, dx, dy, cw, ch);
    }
  } finally {
    if (filtered) context.filter = 'none';
    if (needsSave) context.restore();
  }
}

const NOTE_REFERENCE_FONT = noteFont(NOTE_REFERENCE_FONT_PX);

/** The note text measure at a font size, taken in the reference font of the context and scaled. */
export function noteMeasureIn(context: { font: string; measureText(text: string): { width: number } }, fontSize: number): TextMeasure {
  return scaledNoteMeasure(fontSize, (text) => {
    context.font = NOTE_REFERENCE_FONT;
    return context.measureText(text).width;
  });
}

/** Draws a note's text in its card's frame; no card background. */
export function drawNoteText(context: Context, item: BoardItem, noteLayouts: NoteLayoutCache | null = null): void {
  if (item.text === '') return;
  const w = item.size.width;
  const h = item.size.height;
  const layout: NoteLayout = noteLayouts
    ? noteLayouts.layout(item, item.text, item.fontSize, w, NOTE_REFERENCE_FONT, () => noteMeasureIn(context, item.fontSize))
    : layoutNoteText(item.text, item.fontSize, w, noteMeasureIn(context, item.fontSize));
  if (layout.lines.length === 0) return;
  context.save();
  try {
    context.beginPath();
    context.rect(-w / 2, -h / 2, w, h);
    context.clip();
    // Drawn in the reference font under a transform that scales it to the
    // note's size, as it was measured.
    const fontScale = noteReferenceScale(item.fontSize);
    context.scale(fontScale, fontScale);
    context.font = NOTE_REFERENCE_FONT;
    context.fillStyle = NOTE_TEXT_COLOUR;
    context.textBaseline = 'top';
    const x0 = (-w / 2 + layout.margin) / fontScale;
    const y0 = (-h / 2 + layout.margin) / fontScale;
    const available = layout.available / fontScale;
    const maxWidth = Math.max(layout.available, 1) / fontScale;
    const alignment = item.noteAlignment;
    const last = layout.lines.length - 1;
    for (let i = 0; i <= last; i++) {
      const line = layout.lines[i];
      const y = y0 + (i * layout.lineHeight) / fontScale;
      if (alignment === 3 && i !== last && line.words.length >= 2) {
        context.textAlign = 'left';
        let total = 0;
        for (const width of line.wordWidths) total += width;
        const gap = (layout.available - total) / (line.words.length - 1);
        let x = x0;
        for (let word = 0; word < line.words.length; word++) {
          context.fillText(line.words[word], x, y);
          x += (line.wordWidths[word] + gap) / fontScale;
        }
      } else if (alignment === 1) {
        context.textAlign = 'right';
        context.fillText(line.text, x0 + available, y, maxWidth);
      } else if (alignment === 2) {
        context.textAlign = 'center';
        context.fillText(line.text, x0 + available / 2, y, maxWidth);
      } else {
        context.textAlign = 'left';
        context.fillText(line.text, x0, y, maxWidth);
      }
    }
  } finally {
    context.restore();
  }
}

function clampOpacity(opacity: number): number {
  return opacity > 1 ? 1 : opacity >= 0 ? opacity : 0;
}

function strokeSelection(context: Context, item: BoardItem, zoomValue: number, x0: number, y0: number): void {
  const zoom = Math.max(zoomValue, 0.001);
  const d = 0.5 / zoom;
  const w = item.size.width;
  const h = item.size.height;
  context.strokeStyle = SELECTION_COLOUR;
  context.lineWidth = 1.5 / zoom;
  context.strokeRect(x0 - w / 2 - d, y0 - h / 2 - d, w + 2 * d, h + 2 * d);
}

/** Paints one item in board units, with the context already at board scale. */
export function drawItem(context: Context, item: BoardItem, options: DrawItemOptions): void {
  const opacity = clampOpacity(item.opacity);
  if (item.kind === 'image' && item.cardRotation === 0) {
    // An unrotated card draws at its board place: no save, translate and
    // restore per item, which is most of a large board's drawing.
    const alpha = context.globalAlpha;
    if (opacity !== 1) context.globalAlpha = alpha * opacity;
    try {
      drawImageItem(context, item, options, item.center.x, item.center.y);
      if (options.drawSelection) strokeSelection(context, item, options.zoom, item.center.x, item.center.y);
    } finally {
      context.globalAlpha = alpha;
    }
    return;
  }
  context.save();
  try {
    context.translate(item.center.x, item.center.y);
    if (item.cardRotation !== 0) context.rotate(item.cardRotation);
    if (opacity !== 1) context.globalAlpha *= opacity;
    if (item.kind === 'note') drawNoteText(context, item, options.noteLayouts ?? null);
    else drawImageItem(context, item, options, 0, 0);
    if (options.drawSelection) strokeSelection(context, item, options.zoom, 0, 0);
  } finally {
    context.restore();
  }
}

/**
 * True when the item's axis-aligned card bounds meet the rectangle; the same
 * test as rectsIntersect(item.bounds(), rect) without allocating.
 */
export function itemMeets(item: BoardItem, rect: Rect): boolean {
  let ex = item.size.width / 2;
  let ey = item.size.height / 2;
  const a = item.cardRotation;
  if (a !== 0) {
    const cos = Math.abs(Math.cos(a));
    const sin = Math.abs(Math.sin(a));
    const hw = ex;
    ex = hw * cos + ey * sin;
    ey = hw * sin + ey * cos;
  }
  const cx = item.center.x;
  const cy = item.center.y;
  return cx - ex <= rect.x + rect.width && rect.x <= cx + ex && cy - ey <= rect.y + rect.height && rect.y <= cy + ey;
}

// A grid with more steps than this across the view is no grid to look at.
const MAX_GRID_STEPS = 4096;

/** Draws the grid as one path (lines) or one fill (dots) over the visible area. */
function drawBoardGrid(context: Context, scene: BoardDocument, visible: Rect, zoom: number): void {
  const grid = scene.grid;
  if (!grid.visible || grid.style === 'none') return;
  const s = gridSpacing(grid.cell, zoom);
  const z = Math.max(zoom, 0.01);
  const right = visible.x + visible.width;
  const bottom = visible.y + visible.height;
  // Lines are counted from whole multiples of the spacing rather than added
  // up: far from the origin (a board file may put its camera at 1e20) adding
  // the spacing no longer moves the coordinate and the loop would never end.
  const firstX = Math.floor(visible.x / s);
  const firstY = Math.floor(visible.y / s);
  const columns = Math.floor(right / s) - firstX;
  const rows = Math.floor(bottom / s) - firstY;
  if (!(columns >= 0 && rows >= 0 && columns <= MAX_GRID_STEPS && rows <= MAX_GRID_STEPS)) return;
  context.beginPath();
  if (grid.style === 'lines') {
    for (let i = 0; i <= columns; i++) {
      const x = (firstX + i) * s;
      context.moveTo(x, visible.y);
      context.lineTo(x, bottom);
    }
    for (let j = 0; j <= rows; j++) {
      const y = (firstY + j) * s;
      context.moveTo(visible.x, y);
      context.lineTo(right, y);
    }
    context.strokeStyle = GRID_LINE_COLOUR;
    context.lineWidth = 1 / z;
    context.stroke();
  } else {
    const r = 1 / z;
    for (let i = 0; i <= columns; i++) {
      const x = (firstX + i) * s;
      for (let j = 0; j <= rows; j++) {
        const y = (firstY + j) * s;
        context.moveTo(x + r, y);
        context.arc(x, y, r, 0, Math.PI * 2);
      }
    }
    context.fillStyle = GRID_DOT_COLOUR;
    context.fill();
  }
}

// Moves the context from the viewport's frame to the board's.
function toBoardFrame(context: Context, viewport: { width: number; height: number }, scene: BoardDocument): void {
  const camera = scene.camera;
  context.translate(viewport.width / 2, viewport.height / 2);
  context.scale(camera.zoom, camera.zoom);
  context.translate(-camera.center.x, -camera.center.y);
  if (scene.boardFlipped) {
    context.translate(2 * scene.flipCenterX, 0);
    context.scale(-1, 1);
  }
}

/** Paints a document: background, grid, items in order and the marquee. */
export function drawBoard(context: Context, options: DrawBoardOptions): void {
  const { scene, viewport } = options;
  const camera = scene.camera;
  const zoom = camera.zoom;
  const dpr = options.devicePixelRatio ?? 1;
  const visible = viewportBoardBounds(viewport, camera, scene);
  const paintBackdrop = (target: Context): void => {
    target.fillStyle = colourToCss(scene.background);
    target.fillRect(0, 0, viewport.width, viewport.height);
    target.save();
    try {
      toBoardFrame(target, viewport, scene);
      drawBoardGrid(target, scene, visible, zoom);
    } finally {
      target.restore();
    }
  };
  if (options.backdrop) options.backdrop.draw(context, { scene, viewport, devicePixelRatio: dpr }, paintBackdrop);
  else paintBackdrop(context);

  context.save();
  try {
    toBoardFrame(context, viewport, scene);

    // One options record for every item, so the loop allocates nothing per item.
    const itemOptions: DrawItemOptions = {
      zoom,
      bitmaps: options.bitmaps,
      grayscale: options.grayscale ?? null,
      drawSelection: false,
      previews: options.previews ?? null,
      screenScale: zoom * dpr,
      noteLayouts: options.noteLayouts ?? null,
    };
    const selection = scene.selection;
    const editing = options.editingNoteId ?? null;
    const items = scene.items;
    const tiles = options.tiles ?? null;
    const layers = tiles
      ? tiles.plan({ scene, visible, zoom, devicePixelRatio: dpr, editingNoteId: editing, itemOptions, onItemError: options.onItemError })
      : null;
    // With tiles: the items under them, the tiles, then the items over them.
    // The layer is looked at first: on a big board most items are in tiles,
    // whose fields then need not be read at all.
    const drawItems = (layer: ItemLayer | null): void => {
      for (let i = 0; i < items.length; i++) {
        if (layers !== null && layers[i] !== layer) continue;
        const item = items[i];
        if (item.id === editing || !itemMeets(item, visible)) continue;
        itemOptions.drawSelection = selection.has(item.id);
        try {
          drawItem(context, item, itemOptions);
        } catch (error) {
          drawItemFault(context, item, error, options.onItemError);
        }
      }
    };
    if (tiles && layers) {
      drawItems(ItemLayer.under);
      tiles.drawTiles(context);
      drawItems(ItemLayer.over);
    } else {
      drawItems(null);
    }
  } finally {
    context.restore();
  }

  const marquee = options.marquee;
  if (marquee) {
    // The corners swap on a flipped board; the screen rectangle is their span.
    const a = boardToScreen({ x: marquee.x, y: marquee.y }, viewport, camera, scene);
    const b = boardToScreen({ x: marquee.x + marquee.width, y: marquee.y + marquee.height }, viewport, camera, scene);
    const x = Math.min(a.x, b.x);
    const y = Math.min(a.y, b.y);
    const w = Math.abs(b.x - a.x);
    const h = Math.abs(b.y - a.y);
    context.fillStyle = MARQUEE_FILL;
    context.fillRect(x, y, w, h);
    context.strokeStyle = MARQUEE_STROKE;
    context.lineWidth = 1;
    context.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
  }
}

// An item that throws while drawing (a closed bitmap, a tainted canvas) must
// not stop the items after it: drawItem has restored the context; a picture
// gets the placeholder in its place and the caller hears of the fault.
function drawItemFault(context: Context, item: BoardItem, error: unknown, onItemError?: (item: BoardItem, error: unknown) => void): void {
  if (item.kind === 'image') {
    context.save();
    try {
      context.translate(item.center.x, item.center.y);
      if (item.cardRotation !== 0) context.rotate(item.cardRotation);
      drawUnavailable(context, item);
    } catch {
      // The fault is reported below; a placeholder that cannot draw leaves the card empty.
    } finally {
      context.restore();
    }
  }
  onItemError?.(item, error);
}

/** Where the selection overlay's parts are, on the screen. */
export interface SelectionOverlayOptions {
  scene: BoardDocument;
  viewport: { width: number; height: number };
  /** The card in frame resize, if the mode is on. */
  frameResizeItem?: BoardItem | null;
  /** The confirm bar while a frame change is pending. */
  confirmBar?: ConfirmBarLayout | null;
}

function strokeBox(context: Context, points: Point[], colour: string, width: number): void {
  context.beginPath();
  context.moveTo(points[0].x, points[0].y);
  for (let i = 1; i < points.length; i++) context.lineTo(points[i].x, points[i].y);
  context.closePath();
  context.strokeStyle = colour;
  context.lineWidth = width;
  context.stroke();
}

/** Starts a path of a rounded rectangle (arcs where the canvas lacks roundRect). */
export function roundedRectPath(context: Context, r: Rect, radius: number): void {
  context.beginPath();
  if (typeof context.roundRect === 'function') {
    context.roundRect(r.x, r.y, r.width, r.height, radius);
    return;
  }
  // Older WebKit canvases lack roundRect.
  const right = r.x + r.width;
  const bottom = r.y + r.height;
  context.moveTo(r.x + radius, r.y);
  context.arcTo(right, r.y, right, bottom, radius);
  context.arcTo(right, bottom, r.x, bottom, radius);
  context.arcTo(r.x, bottom, r.x, r.y, radius);
  context.arcTo(r.x, r.y, right, r.y, radius);
  context.closePath();
}

/** Draws the Apply/Cancel bar of a frame resize. */
export function drawConfirmBar(context: Context, layout: ConfirmBarLayout): void {
  roundedRectPath(context, layout.bar, 7);
  context.fillStyle = 'rgba(26,26,26,0.95)';
  context.fill();
  context.strokeStyle = 'rgba(255,255,255,0.16)';
  context.lineWidth = 1;
  context.stroke();
  for (const [rect, fill] of [
    [layout.apply, 'rgba(255,159,10,0.22)'],
    [layout.cancel, 'rgba(255,255,255,0.08)'],
  ] as const) {
    roundedRectPath(context, rect, 5);
    context.fillStyle = fill;
    context.fill();
    context.strokeStyle = 'rgba(255,255,255,0.10)';
    context.lineWidth = 1;
    context.stroke();
  }
  context.fillStyle = 'rgba(255,255,255,0.94)';
  context.font = '600 12px system-ui, sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText('Apply', layout.apply.x + layout.apply.width / 2, layout.apply.y + layout.apply.height / 2);
  context.fillText('Cancel', layout.cancel.x + layout.cancel.width / 2, layout.cancel.y + layout.cancel.height / 2);
}

/** Draws the selection frame, its handles and the green size handle (screen pixels). */
export function drawSelectionOverlay(context: Context, options: SelectionOverlayOptions): void {
  const { scene, viewport } = options;
  if (scene.selection.size === 0) return;
  const toScreen = (p: Point): Point => boardToScreen(p, viewport, scene.camera, scene);
  const frameItem = options.frameResizeItem;
  if (frameItem) {
    const card: OrientedBox = { center: frameItem.center, size: frameItem.size, rotation: frameItem.cardRotation };
    const points = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => toScreen(handlePoint(card, k) as Point));
    strokeBox(context, [points[0], points[2], points[4], points[6]], FRAME_RESIZE_COLOUR, 1.5);
    for (const p of points) {
      context.beginPath();
      context.arc(p.x, p.y, 4.5, 0, Math.PI * 2);
      context.fillStyle = FRAME_RESIZE_COLOUR;
      context.fill();
      context.strokeStyle = '#ffffff';
      context.lineWidth = 1.2;
      context.stroke();
    }
    if (options.confirmBar) drawConfirmBar(context, options.confirmBar);
    return;
  }
  const frame = selectionFrame(scene);
  if (!frame) return;
  const selected = scene.sortedSelection();
  const loneNote = isLoneNote(selected);
  const large = frameIsLarge(frame, toScreen, loneNote);
  const points = [0, 1, 2, 3, 4, 5, 6, 7].map((k) => toScreen(handlePoint(frame, k) as Point));
  strokeBox(context, [points[0], points[2], points[4], points[6]], SELECTION_COLOUR, large ? 1.5 : 1);
  if (!large || loneNote) return;
  for (let k = 0; k < 8; k++) {
    const p = points[k];
    context.beginPath();
    context.arc(p.x, p.y, 4, 0, Math.PI * 2);
    context.fillStyle = '#ffffff';
    context.fill();
    context.strokeStyle = SELECTION_COLOUR;
    context.lineWidth = 1.5;
    context.stroke();
    if (k % 2 === 0) {
      // A tick 8 px long through the corner, +45 degrees on 0 and 4, -45 on 2 and 6 (y down).
      const t = 4 / Math.SQRT2;
      const sign = k === 0 || k === 4 ? 1 : -1;
      context.beginPath();
      context.moveTo(p.x - t, p.y - sign * t);
      context.lineTo(p.x + t, p.y + sign * t);
      context.lineWidth = 1.2;
      context.stroke();
    }
  }
  if (selected.every((item) => item.kind === 'image')) {
    const p = points[4];
    roundedRectPath(context, { x: p.x - 6, y: p.y - 6, width: 12, height: 12 }, 3);
    context.fillStyle = GREEN_HANDLE_COLOUR;
    context.fill();
    context.strokeStyle = '#ffffff';
    context.lineWidth = 1.5;
    context.stroke();
  }
}

/** Draws "Drop images here" at the canvas centre. */
export function drawEmptyHint(context: Context, viewport: { width: number; height: number }): void {
  context.font = EMPTY_HINT_FONT;
  context.fillStyle = EMPTY_HINT_COLOUR;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(EMPTY_HINT_TEXT, viewport.width / 2, viewport.height / 2);
}
