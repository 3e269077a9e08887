// The playback bar's geometry: pure numbers, no DOM.

export const BAR_WIDTH = 40;
export const COLUMN_HEIGHT = 150;
export const BAR_HEIGHT = 176;
export const BAR_MARGIN = 8;
export const STRIP_GAP = 6;
export const STRIP_MAX_WIDTH = 420;
export const STRIP_HEIGHT = 64;
export const STRIP_SCROLLBAR = 16;
export const CELL_GAP = 6;
export const CELL_MIN_WIDTH = 22;
export const CELL_MAX_WIDTH = 96;
export const CELL_DEFAULT_WIDTH = 44;
/** Height in the bar at which the filmstrip is centred: the middle of the filmstrip button. */
export const STRIP_CENTER_Y = 131;

/** A cell's width for a picture of this pixel size: 38 px high, aspect kept, within 22..96. */
export function stripCellWidth(pixelSize: { width: number; height: number } | null, thumbSize: number): number {
  const aspect = pixelSize && pixelSize.height > 0 ? pixelSize.width / pixelSize.height : CELL_DEFAULT_WIDTH / thumbSize;
  return Math.round(Math.min(CELL_MAX_WIDTH, Math.max(CELL_MIN_WIDTH, thumbSize * aspect)));
}

/** The strip's width and height and whether it needs a scroll bar. */
export function stripSize(cellCount: number, cellWidth: number, isOpen: boolean, windowWidth: number): { width: number; height: number; needsScroller: boolean } {
  const preferred = cellCount === 0 ? 1 : 12 + cellCount * (cellWidth + CELL_GAP) - CELL_GAP;
  const width = isOpen ? Math.min(Math.max(preferred, 1), Math.max(Math.min(STRIP_MAX_WIDTH, windowWidth - 16 - BAR_WIDTH - STRIP_GAP), 1)) : 0;
  const needsScroller = isOpen && preferred - width > 0.5;
  return { width, height: STRIP_HEIGHT + (needsScroller ? STRIP_SCROLLBAR : 0), needsScroller };
}

/** The bar's top in the window: centred, kept 8 px from the top and the bottom where it fits. */
export function barTop(windowHeight: number): number {
  return Math.min(Math.max(windowHeight / 2 - BAR_HEIGHT / 2, BAR_MARGIN), Math.max(windowHeight - BAR_HEIGHT - BAR_MARGIN, BAR_MARGIN));
}

/** The strip's top within the bar: centred on the filmstrip button, kept inside the bar. */
export function stripTop(stripHeight: number): number {
  return Math.min(Math.max(STRIP_CENTER_Y - stripHeight / 2, 0), Math.max(BAR_HEIGHT - stripHeight, 0));
}

/** The cells in and next to the visible span: [first, end). */
export function visibleCellRange(scrollLeft: number, stripWidth: number, cellWidth: number, cellCount: number): { first: number; end: number } {
  const pitch = cellWidth + CELL_GAP;
  const first = Math.max(0, Math.floor((scrollLeft - 6) / pitch) - 1);
  const end = Math.min(cellCount, Math.ceil((scrollLeft - 6 + stripWidth) / pitch) + 1);
  return { first, end };
}

/** The scroll offset that brings a cell's span, 12 px to spare each side, into view; unchanged when it is. */
export function scrollToCell(cellLeft: number, cellWidth: number, scrollLeft: number, stripWidth: number): number {
  const left = cellLeft - 12;
  const right = cellLeft + cellWidth + 12;
  if (left < scrollLeft) return Math.max(left, 0);
  if (right > scrollLeft + stripWidth) return right - stripWidth;
  return scrollLeft;
}
