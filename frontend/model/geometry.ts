// Plain geometry records and helpers shared by the model, the board view,
// the focus viewer and export. Board items live in board units (x right,
// y down); view points are CSS pixels from the view's top-left corner.

/** A point; which space it lives in is named by the variable or field. */
export interface Point {
  x: number;
  y: number;
}

/** A width and a height. */
export interface Size {
  width: number;
  height: number;
}

/** An axis-aligned rectangle; x, y is its top-left corner. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** True when the rectangles overlap or touch. */
export function rectsIntersect(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

/** A colour with r, g, b, a meant to lie in 0..1 (nothing clamps them). */
export interface Colour {
  r: number;
  g: number;
  b: number;
  a: number;
}

/** min(max(value, low), high). */
export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

/** The rectangle with the given centre and size. */
export function centeredRect(center: Point, size: Size): Rect {
  return { x: center.x - size.width / 2, y: center.y - size.height / 2, width: size.width, height: size.height };
}

/** Axis-aligned bounds of the rectangle turned by angleRad about its centre. */
export function rotatedRectBounds(rect: Rect, angleRad: number): Rect {
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  const cos = Math.cos(angleRad);
  const sin = Math.sin(angleRad);
  const hw = rect.width / 2;
  const hh = rect.height / 2;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const [dx, dy] of [
    [-hw, -hh],
    [hw, -hh],
    [hw, hh],
    [-hw, hh],
  ]) {
    const x = cx + dx * cos - dy * sin;
    const y = cy + dx * sin + dy * cos;
    minX = Math.min(minX, x);
    minY = Math.min(minY, y);
    maxX = Math.max(maxX, x);
    maxY = Math.max(maxY, y);
  }
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

/** The smallest rectangle holding both. */
export function unionRect(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  const right = Math.max(a.x + a.width, b.x + b.width);
  const bottom = Math.max(a.y + a.height, b.y + b.height);
  return { x, y, width: right - x, height: bottom - y };
}

/**
 * to − from; with axisLock only the larger component remains (horizontal
 * wins a tie).
 */
export function dragDelta(from: Point, to: Point, axisLock: boolean): Point {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  if (!axisLock) return { x: dx, y: dy };
  return Math.abs(dx) >= Math.abs(dy) ? { x: dx, y: 0 } : { x: 0, y: dy };
}

/** Note metrics at scale 1; each is multiplied by the note's scale. */
export const NOTE_METRICS = {
  margin: 8,
  defaultFontSize: 16,
  newNoteWidth: 240,
  minWidth: 40,
  minHeight: 32,
} as const;

/** The scale of a note with this font size: max(fontSize / 16, 0.01). */
export function noteScale(fontSize: number): number {
  return Math.max(fontSize / NOTE_METRICS.defaultFontSize, 0.01);
}

/**
 * A random version-4 UUID in lower case. Uses the platform generator where
 * there is one (it needs a secure context), else a pseudo-random fallback
 * with the version digit 4 and a variant digit of 8, 9, a or b.
 */
export function newItemId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const hex = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join('');
  const variant = '89ab'[Math.floor(Math.random() * 4)];
  return `${hex(8)}-${hex(4)}-4${hex(3)}-${variant}${hex(3)}-${hex(12)}`;
}
