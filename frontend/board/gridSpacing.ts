/** Smallest grid spacing on screen, in CSS pixels, before the spacing doubles. */
export const GRID_MIN_SCREEN_SPACING = 24;
/** Largest grid spacing on screen, in CSS pixels, before the spacing halves. */
export const GRID_MAX_SCREEN_SPACING = 96;

/**
 * The drawn grid's spacing in board units: the cell size doubled or halved
 * until one step spans 24 to 96 screen pixels at the given zoom.
 */
export function gridSpacing(cell: number, zoom: number): number {
  // A non-finite cell would never leave the halving loop.
  let spacing = Number.isFinite(cell) ? Math.max(cell, 1) : 1;
  const z = Number.isFinite(zoom) ? Math.max(zoom, 0.01) : 1;
  while (spacing * z < GRID_MIN_SCREEN_SPACING) spacing *= 2;
  while (spacing * z > GRID_MAX_SCREEN_SPACING) spacing /= 2;
  return spacing;
}
