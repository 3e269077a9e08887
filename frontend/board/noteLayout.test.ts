import { describe, expect, it, vi } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import {
  NoteLayoutCache,
  breakWord,
  clampCenterInto,
  dragNoteWidth,
  fitNoteSize,
  formatFontSize,
  layoutNoteText,
  newNoteFontSize,
  stripTrailingNewlines,
  wrapLine,
} from './noteLayout.ts';

// Monospace stand-in: every code point is 10 units wide.
const mono = (text: string): number => [...text].length * 10;

describe('breakWord', () => {
  it.each([
    ['abcdefg', 30, ['abc', 'def', 'g']],
    ['abc', 30, ['abc']],
    ['', 30, ['']],
    ['ab', 5, ['a', 'b']], // a lone code point wider than the width still forms a piece
    ['😀😀😀', 20, ['😀😀', '😀']], // never splits a surrogate pair
  ])('%s at %d gives %o', (word, width, pieces) => {
    expect(breakWord(word, width, mono)).toEqual(pieces);
  });
});

describe('wrapLine', () => {
  it.each([
    ['', 100, ['']],
    ['aaaa bbbb', 40, ['aaaa', 'bbbb']], // room for one word per line
    ['aaaa bbbb', 90, ['aaaa bbbb']],
    ['aaaaaaa b', 50, ['aaaaa', 'aa b']], // first word broken, the rest continues
    ['a bbbbbbbb', 30, ['a', 'bbbbbbbb']], // over-wide word after another moves unbroken
    ['  lead', 100, ['  lead']], // leading white space of the first line remains
    ['one   two', 30, ['one', 'two']], // white space at the break is dropped
    ['trail   ', 100, ['trail']],
  ])('%j at %d gives %o', (paragraph, width, lines) => {
    expect(wrapLine(paragraph, width, mono)).toEqual(lines);
  });
});

describe('layoutNoteText', () => {
  it('splits paragraphs at CR LF, CR and LF and measures lines and words', () => {
    const layout = layoutNoteText('ab cd\r\nef\rg\n\nh', 16, 116, mono);
    expect(layout.lines.map((l) => l.text)).toEqual(['ab cd', 'ef', 'g', '', 'h']);
    expect(layout.lines[0]).toMatchObject({ words: ['ab', 'cd'], width: 50, wordWidths: [20, 20] });
    expect(layout.lines[3].words).toEqual([]);
    expect(layout).toMatchObject({ margin: 8, scale: 1, available: 100, lineHeight: 19.2 });
  });

  it.each([
    // font size, card width: margin, available, line height
    [32, 100, 16, 68, 38.4],
    [8, 4, 4, 1, 9.6], // available never below 1
    [0.1, 100, 0.08, 99.84, 0.3], // scale floor 0.01; font floor 0.25
  ])('font %s on a %s card', (fontSize, width, margin, available, lineHeight) => {
    const layout = layoutNoteText('x', fontSize, width, mono);
    expect(layout.margin).toBeCloseTo(margin, 9);
    expect(layout.available).toBeCloseTo(available, 9);
    expect(layout.lineHeight).toBeCloseTo(lineHeight, 9);
  });

  it('gives no lines for an empty text', () => {
    expect(layoutNoteText('', 16, 100, mono).lines).toEqual([]);
  });
});

describe('fitNoteSize and helpers', () => {
  it.each([
    // text, font, width: size
    ['', 16, 240, 240, 35.2],
    ['', 32, 480, 480, 70.4],
    ['aaaa bbbb', 16, 56, 56, 2 * 19.2 + 16], // 40 units of room: one word per line
    ['aaaa bbbb', 16, 10, 40, 4 * 19.2 + 16], // at least 40s wide; 24 units of room
  ])('%j at font %d and width %d is %d x %d', (text, font, width, w, h) => {
    const size = fitNoteSize(text, font, width, mono);
    expect(size.width).toBeCloseTo(w, 9);
    expect(size.height).toBeCloseTo(h, 9);
  });

  it.each([
    [1, 16],
    [0.5, 32],
    [64, 0.25],
    [0.001, 1600],
  ])('a new note at zoom %d has font size %d', (zoom, size) => {
    expect(newNoteFontSize(zoom)).toBe(size);
  });

  it.each([
    ['a\n\n', 'a'],
    ['a\r\n\r', 'a'],
    ['a\nb', 'a\nb'],
    ['\n', ''],
  ])('strips trailing line breaks of %j', (text, stripped) => {
    expect(stripTrailingNewlines(text)).toBe(stripped);
  });

  it.each([
    [16, '16'],
    [20.25, '20.3'],
    [15.995, '16'],
    [12.5, '12.5'],
  ])('shows font size %d as %s', (size, shown) => {
    expect(formatFontSize(size)).toBe(shown);
  });
});

describe('NoteLayoutCache', () => {
  it('measures again only when text, size, width or font change', () => {
    const cache = new NoteLayoutCache();
    const measureFor = vi.fn(() => mono);
    const note = {};
    const first = cache.layout(note, 'hello', 16, 200, 'f', measureFor);
    expect(cache.layout(note, 'hello', 16, 200, 'f', measureFor)).toBe(first);
    expect(measureFor).toHaveBeenCalledTimes(1);
    cache.layout(note, 'hello!', 16, 200, 'f', measureFor);
    cache.layout(note, 'hello!', 16, 100, 'f', measureFor);
    cache.layout(note, 'hello!', 18, 100, 'f', measureFor);
    cache.layout(note, 'hello!', 18, 100, 'g', measureFor);
    expect(measureFor).toHaveBeenCalledTimes(5);
    cache.layout({}, 'hello!', 18, 100, 'g', measureFor); // another note object
    expect(measureFor).toHaveBeenCalledTimes(6);
  });
});

describe('clampCenterInto', () => {
  const bounds = { minX: 0, minY: 0, maxX: 100, maxY: 50 };
  it.each([
    // point, size, inset: centre
    [{ x: 50, y: 25 }, { width: 20, height: 10 }, 0, { x: 50, y: 25 }],
    [{ x: 0, y: 0 }, { width: 20, height: 10 }, 0, { x: 10, y: 5 }],
    [{ x: 99, y: 49 }, { width: 20, height: 10 }, 5, { x: 85, y: 40 }],
    [{ x: 3, y: 3 }, { width: 200, height: 10 }, 0, { x: 50, y: 5 }], // wider than the bounds: centred
    [{ x: 3, y: 3 }, { width: 90, height: 40 }, 5, { x: 50, y: 25 }], // exactly as long after the inset: centred
  ])('%o of size %o with inset %d lands at %o', (point, size, inset, centre) => {
    expect(clampCenterInto(point, size, bounds, inset)).toEqual(centre);
  });
});

describe('dragNoteWidth', () => {
  function note(text: string, width: number): BoardItem {
    const n = new BoardItem('note');
    n.text = text;
    n.fontSize = 16;
    n.size = fitNoteSize(text, 16, width, mono);
    n.center = { x: 0, y: 0 };
    return n;
  }

  it('widens to the left with the right and top edges fixed', () => {
    const n = note('aaaa bbbb', 56); // two lines
    const start = { startBoard: { x: -28, y: 0 }, startSize: { ...n.size }, startCenter: { ...n.center }, side: 7 as const };
    expect(dragNoteWidth(n, start, { x: -78, y: 3 }, mono)).toBe(true);
    expect(n.size.width).toBeCloseTo(106, 9);
    expect(n.size.height).toBeCloseTo(19.2 + 16, 9); // one line now
    expect(n.center.x + n.size.width / 2).toBeCloseTo(28, 9);
    expect(n.center.y - n.size.height / 2).toBeCloseTo(-start.startSize.height / 2, 9);
  });

  it('never goes below 40 x scale wide or 32 x scale high, and reports no change when nothing moves', () => {
    const n = note('', 100);
    const start = { startBoard: { x: 50, y: 0 }, startSize: { ...n.size }, startCenter: { ...n.center }, side: 3 as const };
    dragNoteWidth(n, start, { x: -500, y: 0 }, mono);
    expect(n.size).toEqual({ width: 40, height: 35.2 });
    expect(dragNoteWidth(n, start, { x: -500, y: 0 }, mono)).toBe(false);
    const tiny = note('', 100);
    tiny.fontSize = 16;
    tiny.size = { width: 100, height: 10 };
    dragNoteWidth(tiny, { ...start, startSize: { width: 100, height: 10 } }, { x: 50, y: 0 }, mono);
    expect(tiny.size.height).toBeCloseTo(35.2, 9);
  });

  it('measures the drag along a rotated card', () => {
    const n = note('', 100);
    n.cardRotation = Math.PI / 2;
    const start = { startBoard: { x: 0, y: 50 }, startSize: { ...n.size }, startCenter: { x: 0, y: 0 }, side: 3 as const };
    dragNoteWidth(n, start, { x: 0, y: 70 }, mono); // 20 along the card's x axis
    expect(n.size.width).toBeCloseTo(120, 9);
    expect(n.center.x).toBeCloseTo(0, 9);
    expect(n.center.y).toBeCloseTo(10, 9);
  });
});
