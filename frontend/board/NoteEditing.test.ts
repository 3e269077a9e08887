import { describe, expect, it } from 'vitest';
import type { BoardItem } from '../model/BoardItem.ts';
import { board, card } from '../test/itemFixtures.ts';
import { BoardHistory } from './BoardHistory.ts';
import { NoteEditing, type NoteEditorView } from './NoteEditing.ts';
import type { NoteEditorCallbacks } from './NoteEditor.ts';

// An editor stand-in: holds its text and records what the editing asks of it.
class FakeEditor implements NoteEditorView {
  value: string;
  readonly calls: string[] = [];
  constructor(
    note: BoardItem,
    readonly callbacks: NoteEditorCallbacks,
  ) {
    this.value = note.text;
  }
  text(): string {
    return this.value;
  }
  setText(text: string): void {
    this.value = text;
  }
  focus(selectAll?: boolean): void {
    this.calls.push(`focus ${selectAll}`);
  }
  sync(): void {
    this.calls.push('sync');
  }
  destroy(): void {
    this.calls.push('destroy');
  }
  setDragging(on: boolean): void {
    this.calls.push(`dragging ${on}`);
  }
}

// A pointer event as the drags read it: a client point and a button.
function pointer(type: string, clientX: number, clientY: number, button = 0): Event {
  return Object.assign(new Event(type), { clientX, clientY, button });
}

// Note editing on a view whose canvas sits at client (100, 50) and whose
// canvas points are board points, over a note n at (400, 300) and a
// picture p; every character measures 10 units at any size.
function world() {
  const note = card('n', 400, 300, 'note');
  note.text = 'hello';
  note.fontSize = 20;
  const doc = board(note, card('p', 0, 0));
  const history = new BoardHistory({ scene: () => doc, focusState: () => null, onDocumentChanged: () => {} });
  const events = new EventTarget();
  const editors: FakeEditor[] = [];
  const told: string[] = [];
  const notes = new NoteEditing({
    scene: () => doc,
    history,
    boardPoint: (p) => ({ ...p }),
    screenPoint: (p) => ({ ...p }),
    canvasOrigin: () => ({ left: 100, top: 50 }),
    measure: () => (text) => text.length * 10,
    insertionPoint: () => ({ x: 50, y: 60 }),
    visibleBoardRect: (inset) => ({ minX: inset, minY: inset, maxX: 800 - inset, maxY: 600 - inset }),
    createEditor: (edited, _zoom, callbacks) => {
      const editor = new FakeEditor(edited, callbacks);
      editors.push(editor);
      return editor;
    },
    dragEvents: events,
    onEditStart: () => told.push('start'),
    onSelectionChange: () => told.push('selection'),
    invalidate: () => {},
  });
  const editor = () => {
    const last = editors.at(-1);
    if (!last) throw new Error('no editor');
    return last;
  };
  return { doc, note, history, events, notes, editor, told };
}

describe('NoteEditing', () => {
  it.each([
    // [new note, typed text] -> [note left on the board, steps, its text]
    ['a new note left blank is dropped', true, ' \n', false, 0, null],
    ['a new note with text is one step', true, 'hi\n\n', true, 1, 'hi'],
    ['an old note left as it was is put back', false, 'hello', true, 0, 'hello'],
    ['an old note with new text is one step', false, 'bye\n', true, 1, 'bye'],
  ])('%s', (_name, isNew, typed, kept, steps, text) => {
    const w = world();
    expect(w.notes.begin('n', isNew)).toBe(true);
    w.notes.typeText(typed);
    w.notes.commit();
    expect([w.doc.item('n') !== undefined, w.history.undoDepth(), w.doc.item('n')?.text ?? null]).toEqual([kept, steps, text]);
    expect([w.notes.editor, w.notes.noteId, w.editor().calls.at(-1)]).toEqual([null, null, 'destroy']);
  });

  it('refuses to edit a picture or a missing id, and finishes one edit before the next', () => {
    const w = world();
    expect([w.notes.begin('p', false), w.notes.begin('zz', false), w.notes.editor]).toEqual([false, false, null]);
    w.notes.begin('n', false);
    w.notes.typeText('changed');
    w.notes.add();
    expect([w.doc.item('n')?.text, w.history.undoDepth(), w.notes.isNew]).toEqual(['changed', 1, true]);
  });

  it('adds a new note inside the view, selected, under an editor with the caret at the end', () => {
    const w = world();
    w.notes.add({ x: 2, y: 590 });
    const added = w.doc.items.at(-1);
    if (!added) throw new Error('no note');
    expect([added.kind, added.name, [...w.doc.selection], w.notes.noteId]).toEqual(['note', 'Note', [added.id], added.id]);
    // Kept 12 px inside the visible board.
    expect(added.center.x - added.size.width / 2).toBeGreaterThanOrEqual(12);
    expect(added.center.y + added.size.height / 2).toBeLessThanOrEqual(588);
    expect(w.editor().calls).toEqual(['sync', 'focus false']);
    expect(w.told).toEqual(['selection', 'start', 'selection']);
  });

  it('clamps a font size from the menu to 4..800 and counts it as the user changing the layout', () => {
    const w = world();
    w.notes.begin('n', false);
    w.notes.applyFormat(2000, false);
    expect([w.note.fontSize, w.notes.layoutUserChanged]).toEqual([800, true]);
    w.notes.applyFormat(1, false);
    w.notes.applyFormat(2, true);
    expect([w.note.fontSize, w.note.noteAlignment]).toEqual([4, 2]);
  });

  it('drags the right edge wider, keeping the left edge, until the release ends the drag', () => {
    const w = world();
    w.notes.begin('n', false);
    const left = w.note.center.x - w.note.size.width / 2;
    const width = w.note.size.width;
    w.editor().callbacks.onWidthDragStart('right', pointer('pointerdown', 100 + 450, 50 + 300) as PointerEvent);
    w.events.dispatchEvent(pointer('pointermove', 100 + 490, 50 + 300));
    expect([w.note.size.width, w.note.center.x - w.note.size.width / 2, w.notes.widthDrag?.didChange]).toEqual([width + 40, left, true]);
    w.events.dispatchEvent(pointer('pointerup', 0, 0));
    w.events.dispatchEvent(pointer('pointermove', 100 + 900, 50 + 300));
    expect([w.note.size.width, w.notes.widthDrag]).toEqual([width + 40, null]);
    w.notes.commit();
    expect(w.history.undoDepth()).toBe(1);
  });

  it('moves the note by its edges with the left button only, marking the editor while it drags', () => {
    const w = world();
    w.notes.begin('n', false);
    // Opening the editor refits the card to its text first.
    const start = { ...w.note.center };
    w.editor().callbacks.onMoveDragStart(pointer('pointerdown', 100, 50, 2) as PointerEvent);
    expect(w.notes.moveDrag).toBeNull();
    w.editor().callbacks.onMoveDragStart(pointer('pointerdown', 100, 50) as PointerEvent);
    w.events.dispatchEvent(pointer('pointermove', 130, 40));
    w.events.dispatchEvent(pointer('pointercancel', 0, 0));
    w.events.dispatchEvent(pointer('pointermove', 500, 500));
    expect([w.note.center.x - start.x, w.note.center.y - start.y, w.notes.moveDrag]).toEqual([30, -10, null]);
    expect(w.editor().calls.filter((c) => c.startsWith('dragging'))).toEqual(['dragging true', 'dragging false']);
    w.notes.commit();
    expect(w.history.undoDepth()).toBe(1);
  });
});
