// The board's cursors: the zoom and rotate gesture pictures and the resize
// cursor of each handle. The focus viewer uses the same two pictures.

const DISC = '<circle cx="10" cy="10" r="9" fill="#ffffff" stroke="#000000" stroke-opacity="0.8"/>';

function svgCursor(body: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">${DISC}${body}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") 10 10, default`;
}

/** The magnifier cursor of a zoom gesture. */
export const zoomCursor = svgCursor(
  '<circle cx="8.7" cy="8.7" r="3.7" fill="none" stroke="#000000" stroke-width="1.4"/>' +
    '<path d="M11.3 11.3 14.4 14.4" stroke="#000000" stroke-width="1.5" stroke-linecap="round"/>',
);

/** The turning-arrow cursor of a rotation. */
export const rotateCursor = svgCursor(
  '<path d="M12.4 5.84A4.8 4.8 0 1 1 7.6 5.84" fill="none" stroke="#000000" stroke-width="1.4" stroke-linecap="round"/>' +
    '<path d="M6.27 8.34 7.6 5.84 4.77 5.74" fill="none" stroke="#000000" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/>',
);

/** The resize cursor of handle k; it follows the handle number, not the frame's rotation. */
export function resizeCursorForHandle(k: number): string {
  switch (k) {
    case 0:
    case 4:
      return 'nwse-resize';
    case 2:
    case 6:
      return 'nesw-resize';
    case 1:
    case 5:
      return 'ns-resize';
    default:
      return 'ew-resize';
  }
}

/** The name automation reports for a cursor value. */
export function cursorName(cursor: string): string {
  if (cursor === 'grab') return 'openHand';
  if (cursor === 'grabbing') return 'closedHand';
  if (cursor === zoomCursor) return 'zoom';
  if (cursor === rotateCursor) return 'rotate';
  return cursor || 'default';
}
