// Note text layout, shared by the board drawing and the note editor's card
// sizing. Widths come from an injected measure so the layout runs in Node.
import type { BoardItem } from '../model/BoardItem.ts';
import { NOTE_METRICS, noteScale, type Point, type Size } from '../model/geometry.ts';

/** Width of a text in the note font at the size concerned (board units on the board). */
export type TextMeasure = (text: string) => number;

/** One laid-out line of a note. */
export interface NoteLine {
  text: string;
  /** The line's runs of non-white-space characters. */
  words: string[];
  /** Measured width of the whole line. */
  width: number;
  /** Measured width of each word, for justified drawing. */
  wordWidths: number[];
}

/** The laid-out text of a note, in board units. */
export interface NoteLayout {
  lines: NoteLine[];
  lineHeight: number;
  margin: number;
  scale: number;
  /** Width for text: max(card width - 2 x margin, 1). */
  available: number;
}

/** Font families of note text, in order of preference. */
export const NOTE_FONT_FAMILIES = '"Open Sans", "Segoe UI", system-ui, -apple-system, sans-serif';

/** The font sizes the note editor offers. */
export const NOTE_FONT_SIZES = [12, 14, 16, 18, 24, 32, 48, 64, 96, 128, 192, 256] as const;

/** CSS font text of the note font at a size. */
export function noteFont(fontSize: number): string {
  return `${Math.max(fontSize, 0.25)}px ${NOTE_FONT_FAMILIES}`;
}

/**
 * The font size note text is measured and drawn at. WebKitGTK's text
 * widths per unit of font size drift at small sizes (a note made at zoom 4
 * has a board font size of 3.5), so the board measures at this size and
 * scales the widths, and draws at it under a scaled transform.
 */
export const NOTE_REFERENCE_FONT_PX = 100;

/** The factor from the reference font size to a note's font size. */
export function noteReferenceScale(fontSize: number): number {
  return Math.max(fontSize, 0.25) / NOTE_REFERENCE_FONT_PX;
}

/** A measure at a font size from one in the reference font size. */
export function scaledNoteMeasure(fontSize: number, measureAtReference: TextMeasure): TextMeasure {
  const k = noteReferenceScale(fontSize);
  return (text) => measureAtReference(text) * k;
}

/** Line height of note text at a font size. */
export function noteLineHeight(fontSize: number): number {
  return Math.max(fontSize, 0.25) * 1.2;
}

/** Font size of a new note: 16 screen pixels at the given zoom. */
export function newNoteFontSize(zoom: number): number {
  return Math.min(1600, Math.max(0.25, 16 / Math.max(zoom, 0.01)));
}

/** Splits a word into pieces no wider than the width, at code points. */
export function breakWord(word: string, width: number, measure: TextMeasure): string[] {
  const pieces: string[] = [];
  let piece = '';
  for (const codePoint of word) {
    const grown = piece + codePoint;
    if (piece !== '' && measure(grown) > width) {
      pieces.push(piece);
      piece = codePoint;
    } else {
      piece = grown;
    }
  }
  if (piece !== '') pieces.push(piece);
  if (pieces.length === 0) pieces.push('');
  return pieces;
}

const TOKEN_RE = /\S+|\s+/g;
const WORD_RE = /\S+/g;
const NON_SPACE_RE = /\S/;

/** Wraps one paragraph into lines no wider than the width where words allow. */
export function wrapLine(paragraph: string, width: number, measure: TextMeasure): string[] {
  if (paragraph === '') return [''];
  const lines: string[] = [];
  let current = '';
  for (const token of paragraph.match(TOKEN_RE) ?? []) {
    if (current === '' && NON_SPACE_RE.test(token) && measure(token) > width) {
      const pieces = breakWord(token, width, measure);
      for (let i = 0; i < pieces.length - 1; i++) lines.push(pieces[i]);
      current = pieces[pieces.length - 1];
    } else if (current !== '' && measure(current + token) > width) {
      lines.push(current.trimEnd());
      current = token.trimStart();
    } else {
      current += token;
    }
  }
  lines.push(current.trimEnd());
  return lines;
}

/** Lays a note's text out for a card width. */
export function layoutNoteText(text: string, fontSize: number, cardWidth: number, measure: TextMeasure): NoteLayout {
  const scale = noteScale(fontSize);
  const margin = NOTE_METRICS.margin * scale;
  const available = Math.max(cardWidth - 2 * margin, 1);
  const layout: NoteLayout = { lines: [], lineHeight: noteLineHeight(fontSize), margin, scale, available };
  if (text === '') return layout;
  for (const paragraph of text.split(/\r\n|\r|\n/)) {
    for (const line of wrapLine(paragraph, available, measure)) {
      const words = line.match(WORD_RE) ?? [];
      layout.lines.push({ text: line, words, width: measure(line), wordWidths: words.map((w) => measure(w)) });
    }
  }
  return layout;
}

/** The card size that fits a note's text at (at least) the given width. */
export function fitNoteSize(
  text: string,
  fontSize: number,
  width: number,
  measure: TextMeasure,
): { width: number; height: number } {
  const scale = noteScale(fontSize);
  const margin = NOTE_METRICS.margin * scale;
  const fitted = Math.max(width, 2 * margin + 2 * scale, NOTE_METRICS.minWidth * scale);
  const lineHeight = noteLineHeight(fontSize);
  if (text === '') return { width: fitted, height: 2 * margin + lineHeight };
  const lines = layoutNoteText(text, fontSize, fitted, measure).lines.length;
  return { width: fitted, height: lines * lineHeight + 2 * margin };
}

/** The text without its trailing run of CR and LF characters. */
export function stripTrailingNewlines(text: string): string {
  return text.replace(/[\r\n]+$/, '');
}

/** A font size as shown: an integer when within 0.01 of one, else one decimal. */
export function formatFontSize(fontSize: number): string {
  const rounded = Math.round(fontSize);
  return Math.abs(fontSize - rounded) <= 0.01 ? String(rounded) : fontSize.toFixed(1);
}

/** A board rectangle by its extremes. */
export interface BoundsLike {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

function clampAxis(value: number, size: number, low: number, high: number): number {
  if (high - low <= size) return (low + high) / 2;
  return Math.min(Math.max(value, low + size / 2), high - size / 2);
}

/** The centre nearest to the point that keeps a rectangle of this size inside the bounds shrunk by the inset. */
export function clampCenterInto(point: Point, size: Size, bounds: BoundsLike, inset = 0): Point {
  return {
    x: clampAxis(point.x, size.width, bounds.minX + inset, bounds.maxX - inset),
    y: clampAxis(point.y, size.height, bounds.minY + inset, bounds.maxY - inset),
  };
}

/** Where a note width drag started: handle side 3 (right) or 7 (left). */
export interface NoteWidthDragStart {
  startBoard: Point;
  startSize: Size;
  startCenter: Point;
  side: 3 | 7;
}

/**
 * Sets a note's width from a width-handle drag, its height from the text,
 * keeping the opposite and the top edges in place; true when the size moved.
 */
export function dragNoteWidth(note: BoardItem, start: NoteWidthDragStart, point: Point, measure: TextMeasure): boolean {
  const angle = note.cardRotation;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const vx = point.x - start.startBoard.x;
  const vy = point.y - start.startBoard.y;
  const dx = vx * cos + vy * sin;
  const sign = start.side === 3 ? 1 : -1;
  const scale = noteScale(note.fontSize);
  const width = Math.max(start.startSize.width + sign * dx, NOTE_METRICS.minWidth * scale);
  const height = Math.max(fitNoteSize(note.text, note.fontSize, width, measure).height, NOTE_METRICS.minHeight * scale);
  const ox = ((width - start.startSize.width) / 2) * sign;
  const oy = (height - start.startSize.height) / 2;
  const before = note.size;
  note.size = { width, height };
  note.center = { x: start.startCenter.x + ox * cos - oy * sin, y: start.startCenter.y + ox * sin + oy * cos };
  return Math.abs(width - before.width) > 1e-9 || Math.abs(height - before.height) > 1e-9;
}

/**
 * Remembers the last layout per note, so an unchanged note is not measured
 * again on every drawing. Keyed by what the layout derives from (text, font
 * size, card width and the measuring font), so an edit never leaves a stale
 * layout behind; entries die with their note objects.
 */
export class NoteLayoutCache {
  private readonly entries = new WeakMap<object, { text: string; fontSize: number; width: number; font: string; layout: NoteLayout }>();

  /** The layout of a note's text, measured with `measureFor` only on a change. */
  layout(
    note: object,
    text: string,
    fontSize: number,
    cardWidth: number,
    fontKey: string,
    measureFor: () => TextMeasure,
  ): NoteLayout {
    const entry = this.entries.get(note);
    if (entry && entry.text === text && entry.fontSize === fontSize && entry.width === cardWidth && entry.font === fontKey) {
      return entry.layout;
    }
    const layout = layoutNoteText(text, fontSize, cardWidth, measureFor());
    this.entries.set(note, { text, fontSize, width: cardWidth, font: fontKey, layout });
    return layout;
  }
}
