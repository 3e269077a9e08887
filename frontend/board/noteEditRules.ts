// How a note edit ends, and the refit of a note's card to its text. Pure.
import type { BoardItem } from '../model/BoardItem.ts';
import type { Point, Size } from '../model/geometry.ts';
import { fitNoteSize, type TextMeasure } from './noteLayout.ts';

/** A note's values when its edit began. */
export interface NoteEditOrigin {
  text: string;
  fontSize: number;
  alignment: number;
  size: Size;
  center: Point;
}

/** What finishing an edit does: drop a blank new note, record one step, or put the note back. */
export type NoteEditOutcome = 'remove' | 'commit' | 'revert';

const TOLERANCE = 0.001;

/** The values of a note that an edit may change. */
export function noteEditOrigin(note: BoardItem): NoteEditOrigin {
  return {
    text: note.text,
    fontSize: note.fontSize,
    alignment: note.noteAlignment,
    size: { ...note.size },
    center: { ...note.center },
  };
}

/**
 * The outcome for a note whose final text is already stored. A refit alone
 * (the card fitted on opening) is no change; a layout change counts only
 * when the user made it (width, position, font size or alignment).
 */
export function noteEditOutcome(note: BoardItem, origin: NoteEditOrigin, isNew: boolean, layoutUserChanged: boolean): NoteEditOutcome {
  if (isNew && note.text.trim() === '') return 'remove';
  const formatChanged = Math.abs(note.fontSize - origin.fontSize) > TOLERANCE || note.noteAlignment !== origin.alignment;
  const layoutChanged =
    Math.abs(note.size.width - origin.size.width) > TOLERANCE ||
    Math.abs(note.size.height - origin.size.height) > TOLERANCE ||
    Math.abs(note.center.x - origin.center.x) > TOLERANCE ||
    Math.abs(note.center.y - origin.center.y) > TOLERANCE;
  if (isNew || note.text !== origin.text || formatChanged || (layoutChanged && layoutUserChanged)) return 'commit';
  return 'revert';
}

/** Puts a note back to its values from when the edit began. */
export function revertNote(note: BoardItem, origin: NoteEditOrigin): void {
  note.text = origin.text;
  note.fontSize = origin.fontSize;
  note.noteAlignment = origin.alignment;
  note.size = { ...origin.size };
  note.center = { ...origin.center };
}

/** Fits the card to the text at its width, keeping its top-left corner: it grows right and down. */
export function refitNote(note: BoardItem, measure: TextMeasure): void {
  const old = note.size;
  const size = fitNoteSize(note.text, note.fontSize, old.width, measure);
  const dx = (size.width - old.width) / 2;
  const dy = (size.height - old.height) / 2;
  const cos = Math.cos(note.cardRotation);
  const sin = Math.sin(note.cardRotation);
  note.size = size;
  note.center = { x: note.center.x + dx * cos - dy * sin, y: note.center.y + dx * sin + dy * cos };
}
