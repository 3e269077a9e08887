// Runs in Chromium and in WebKitGTK: a note made at any zoom must break
// into the same lines in the editor (the engine's text layout) and on its
// card (the board's own layout and drawing).
import '../styles/note.css';
import { drawNoteText } from '../board/drawBoard.ts';
import { NoteEditor } from '../board/NoteEditor.ts';
import { newNoteFontSize } from '../board/noteLayout.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { NOTE_METRICS, noteScale } from '../model/geometry.ts';

/** A sentence of 112 characters. */
export const NOTE_LINES_SENTENCE =
  'The quick brown fox jumps over the lazy dog while seven wizards quietly box and judge the jumping frogs at noon.';

/** The zooms the probe makes its notes at. */
export const NOTE_LINES_ZOOMS = [1, 4, 8, 16, 64] as const;

/** One zoom's line counts and the editor's kerning. */
export interface NoteLinesRow {
  zoom: number;
  editorLines: number;
  cardLines: number;
  kerning: string;
}

// The editor's lines: the distinct line boxes its text occupies.
function editorLineCount(view: HTMLElement): number {
  const tops = new Set<number>();
  const walker = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const rect of range.getClientRects()) if (rect.width > 0) tops.add(Math.round(rect.top));
  }
  return tops.size;
}

// The card's lines: the distinct baselines its drawing writes text on.
function cardLineCount(note: BoardItem, zoom: number): number {
  const canvas = document.createElement('canvas');
  canvas.width = 600;
  canvas.height = 600;
  const context = canvas.getContext('2d')!;
  context.translate(300, 300);
  context.scale(zoom, zoom);
  const rows = new Set<number>();
  const fillText = context.fillText.bind(context);
  context.fillText = (text: string, x: number, y: number, maxWidth?: number) => {
    rows.add(y);
    if (maxWidth === undefined) fillText(text, x, y);
    else fillText(text, x, y, maxWidth);
  };
  drawNoteText(context, note);
  return rows.size;
}

/** Makes the sentence's note as the board does at each zoom and counts its lines both ways. */
export async function noteLinesProbe(): Promise<NoteLinesRow[]> {
  await document.fonts.ready;
  const rows: NoteLinesRow[] = [];
  for (const zoom of NOTE_LINES_ZOOMS) {
    const note = new BoardItem('note');
    note.text = NOTE_LINES_SENTENCE;
    note.fontSize = newNoteFontSize(zoom);
    note.size = { width: NOTE_METRICS.newNoteWidth * noteScale(note.fontSize), height: 600 / zoom };
    const editor = new NoteEditor(note, zoom, {
      onInput: () => {},
      onFinish: () => {},
      onFormatSize: () => {},
      onFormatAlignment: () => {},
      onWidthDragStart: () => {},
      onMoveDragStart: () => {},
    });
    try {
      editor.sync(note, zoom, { x: 400, y: 400 }, false);
      rows.push({
        zoom,
        editorLines: editorLineCount(editor.textView),
        cardLines: cardLineCount(note, zoom),
        kerning: getComputedStyle(editor.textView).fontKerning,
      });
    } finally {
      editor.destroy();
    }
  }
  return rows;
}
