import { describe, expect, it } from 'vitest';
import { board, card } from '../test/itemFixtures.ts';
import {
  ItemClipboard,
  insertOnTop,
  pasteCopies,
  removeItems,
  resetRotationOfSelection,
  resetSizeOfSelection,
  toggleGrayscaleOf,
} from './itemEdits.ts';


describe('item operations', () => {
  it('inserts on top and selects', () => {
    const doc = board(card('a'));
    insertOnTop(doc, card('n'), true);
    expect(doc.items.map((it) => it.id)).toEqual(['a', 'n']);
    expect([...doc.selection]).toEqual(['n']);
  });

  it('removes only existing ids and takes them out of the selection', () => {
    const doc = board(card('a'), card('b'));
    doc.selection = new Set(['a', 'b']);
    expect(removeItems(doc, new Set(['x']))).toEqual([]);
    expect(removeItems(doc, new Set(['a', 'x'])).map((it) => it.id)).toEqual(['a']);
    expect([...doc.selection]).toEqual(['b']);
  });

  it.each([
    ['two of three grey become all grey', [true, true, false], true],
    ['all grey become all colour', [true, true, true], false],
  ])('toggleGrayscale: %s', (_name, before, after) => {
    const doc = board(...before.map((g, i) => Object.assign(card(`p${i}`), { grayscale: g })), card('n', 0, 0, 'note'));
    expect(toggleGrayscaleOf(doc)).toBe(true);
    expect(doc.items.filter((it) => it.kind === 'image').map((it) => it.grayscale)).toEqual([after, after, after]);
  });

  it('toggleGrayscale answers false without pictures', () => {
    expect(toggleGrayscaleOf(board(card('n', 0, 0, 'note')))).toBe(false);
  });

  it('resets the size of selected pictures only, keeping rotations and mirror', () => {
    const picture = card('p');
    picture.image = { container: 'png', width: 640, height: 480 };
    Object.assign(picture, { contentZoom: 2, cardRotation: 0.3, flipX: true, crop: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 } });
    const note = card('n', 0, 0, 'note');
    const doc = board(picture, note);
    doc.selection = new Set(['p', 'n']);
    resetSizeOfSelection(doc);
    expect([picture.size, picture.contentZoom, picture.crop, picture.cardRotation, picture.flipX]).toEqual([
      { width: 640, height: 480 },
      1,
      { x: 0, y: 0, width: 1, height: 1 },
      0.3,
      true,
    ]);
    expect(note.size).toEqual({ width: 100, height: 50 });
    resetRotationOfSelection(doc);
    expect(picture.cardRotation).toBe(0);
  });
});

describe('ItemClipboard and paste', () => {
  it('pastes copies with new ids at +20, +20 from the copied items every time', () => {
    const doc = board(card('a', 0, 0), card('b', 100, 10), card('c', 500, 0));
    const clipboard = new ItemClipboard();
    expect(clipboard.copy(doc.items.slice(0, 2))).toBe(2);
    const first = pasteCopies(doc, clipboard.contents);
    const second = pasteCopies(doc, clipboard.contents);
    expect(doc.items.length).toBe(7);
    expect(new Set(doc.items.map((it) => it.id)).size).toBe(7);
    expect(first.map((it) => it.center)).toEqual([
      { x: 20, y: 20 },
      { x: 120, y: 30 },
    ]);
    expect(second.map((it) => it.center)).toEqual(first.map((it) => it.center));
    expect([...doc.selection]).toEqual(second.map((it) => it.id));
    expect(doc.items.slice(-2)).toEqual(second);
  });

  it('keeps the clipboard when an empty list is copied', () => {
    const clipboard = new ItemClipboard();
    clipboard.copy([card('a')]);
    expect(clipboard.copy([])).toBe(0);
    expect(clipboard.count).toBe(1);
  });

  it('holds copies, so later edits of the board leave it alone', () => {
    const a = card('a', 5, 5);
    const clipboard = new ItemClipboard();
    clipboard.copy([a]);
    a.center.x = 100;
    expect(clipboard.contents[0].center.x).toBe(5);
    expect(clipboard.contents[0].id).toBe('a');
  });
});
