import { describe, expect, it } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import { noteEditOrigin, noteEditOutcome, refitNote } from './noteEditRules.ts';

// Every character is 10 units wide.
const measure = (text: string) => text.length * 10;

function note(text = 'hello'): BoardItem {
  const item = new BoardItem('note');
  item.text = text;
  item.size = { width: 240, height: 35.2 };
  return item;
}

type Change = (n: BoardItem) => void;

describe('noteEditOutcome', () => {
  it.each<[string, Change, boolean, boolean, string]>([
    // valid: changes a user made
    ['new text', (n) => void (n.text = 'changed'), false, false, 'commit'],
    ['a font size', (n) => void (n.fontSize = 20), false, true, 'commit'],
    ['an alignment', (n) => void (n.noteAlignment = 2), false, true, 'commit'],
    ['a width the user dragged', (n) => void (n.size = { width: 300, height: 35.2 }), false, true, 'commit'],
    // edge: no change, or only a refit
    ['nothing', () => undefined, false, false, 'revert'],
    ['a refit alone', (n) => void (n.size = { width: 240, height: 80 }), false, false, 'revert'],
    ['a move within 0.001', (n) => void (n.center = { x: 0.0005, y: 0 }), false, true, 'revert'],
    // new notes
    ['a new note with text', () => undefined, true, false, 'commit'],
    ['a new note of spaces and breaks', (n) => void (n.text = ' \n\t '), true, false, 'remove'],
  ])('%s gives %s', (_name, change, isNew, userChanged, expected) => {
    const n = note();
    const origin = noteEditOrigin(n);
    change(n);
    expect(noteEditOutcome(n, origin, isNew, userChanged)).toBe(expected);
  });
});

describe('refitNote', () => {
  it('keeps the top-left corner of a rotated card while it grows', () => {
    const n = note('a b c d e f g h i j k l m n o p q r s t u v w x y z');
    n.cardRotation = 0.5;
    const corner = () => {
      const c = Math.cos(n.cardRotation);
      const s = Math.sin(n.cardRotation);
      const hx = -n.size.width / 2;
      const hy = -n.size.height / 2;
      return { x: n.center.x + hx * c - hy * s, y: n.center.y + hx * s + hy * c };
    };
    const before = corner();
    refitNote(n, measure);
    expect(n.size.height).toBeGreaterThan(35.2);
    expect(corner().x).toBeCloseTo(before.x, 9);
    expect(corner().y).toBeCloseTo(before.y, 9);
  });
});
