// Readies the board canvas's drawing surface while a board window's code is
// still arriving. The first drawing into a fresh canvas pays for making its
// backing store and for finding the empty board's font (tens of ms in
// WebKitGTK at start), and the page would otherwise pay them inside the
// build, after the board's code has come; the page is mostly waiting for
// that code meanwhile. The board view later takes the same context and, at
// the same size, the same backing store.
import { backingSide, boardCanvasContext, EMPTY_HINT_FONT, EMPTY_HINT_TEXT } from '../board/boardCanvas.ts';

/** Makes the board canvas's context and backing store at its laid-out size; nothing without the canvas. */
export function primeBoardCanvas(doc: Document): void {
  const canvas = doc.getElementById('board');
  if (!(canvas instanceof HTMLCanvasElement)) return;
  const context = boardCanvasContext(canvas);
  if (!context) return;
  const rect = canvas.getBoundingClientRect();
  if (rect.width > 0 && rect.height > 0) {
    const ratio = doc.defaultView?.devicePixelRatio || 1;
    canvas.width = backingSide(rect.width, ratio);
    canvas.height = backingSide(rect.height, ratio);
  }
  // The backing store is made on the first drawing; one opaque pixel of the
  // opaque canvas's own black changes nothing the board's first frame shows.
  context.fillRect(0, 0, 1, 1);
  // The first frame's only text: measuring it finds and loads its font.
  context.font = EMPTY_HINT_FONT;
  context.measureText(EMPTY_HINT_TEXT);
}
