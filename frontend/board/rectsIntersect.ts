/** An axis-aligned rectangle by its top-left corner and size. */
export interface RectLike {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** True when the rectangles overlap or touch. */
export function rectsIntersect(a: RectLike, b: RectLike): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}
