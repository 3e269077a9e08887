// Note editing in the board view: the editor laid over the edited note,
// the one undo step an edit makes (or none when nothing changed), the
// format menus, and the editor's width and move drags.
import type { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { clamp, NOTE_METRICS, noteScale, type Point } from '../model/geometry.ts';
import type { BoardHistory } from './BoardHistory.ts';
import type { BoardPoint, CanvasPoint } from './BoardInputState.ts';
import { NoteEditor, type NoteEditorCallbacks } from './NoteEditor.ts';
import { noteEditOrigin, noteEditOutcome, refitNote, revertNote, type NoteEditOrigin } from './noteEditRules.ts';
import {
  clampCenterInto,
  dragNoteWidth,
  fitNoteSize,
  newNoteFontSize,
  stripTrailingNewlines,
  type BoundsLike,
  type NoteWidthDragStart,
  type TextMeasure,
} from './noteLayout.ts';
import { rotateVector } from './selectionGeometry.ts';

const NEW_NOTE_VIEW_INSET_PX = 12;
const NOTE_FONT_MIN = 4;
const NOTE_FONT_MAX = 800;

/** What note editing asks of the editor over the note. */
export type NoteEditorView = Pick<NoteEditor, 'text' | 'setText' | 'focus' | 'sync' | 'destroy' | 'setDragging'>;

/** A drag of the editor's left or right edge, changing the note's width. */
export interface NoteWidthDrag {
  itemId: string;
  start: NoteWidthDragStart;
  didChange: boolean;
}

/** A drag of the editor's move edges. */
export interface NoteMoveDrag {
  itemId: string;
  startBoard: Point;
  startCenter: Point;
}

/** The events an editor drag follows after its press: moves and releases. */
export type NoteDragEvents = Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;

/** The constructor record of note editing. */
export interface NoteEditingOptions {
  /** The open board. */
  scene: () => BoardDocument;
  history: Pick<BoardHistory, 'begin' | 'commit' | 'drop'>;
  boardPoint: (p: CanvasPoint) => BoardPoint;
  screenPoint: (p: BoardPoint) => CanvasPoint;
  /** The canvas's top-left corner in client pixels. */
  canvasOrigin: () => { left: number; top: number };
  /** A text measure in the note font at a size. */
  measure: (fontSize: number) => TextMeasure;
  /** Where a new note goes without a point: the last pointer or the view's centre. */
  insertionPoint: () => BoardPoint;
  /** The board seen through the canvas, shrunk by an inset in pixels. */
  visibleBoardRect: (insetPx: number) => BoundsLike;
  /** Makes the editor over a note; the page's own editor by default. */
  createEditor?: (note: BoardItem, zoom: number, callbacks: NoteEditorCallbacks) => NoteEditorView;
  /** Where the editor's drags follow the pointer; the window by default. */
  dragEvents?: NoteDragEvents;
  /** Told as an edit starts, before its step opens: held keys belong to the text now. */
  onEditStart: () => void;
  onSelectionChange: () => void;
  /** The board wants drawing. */
  invalidate: () => void;
}

/** The note editing of one board view; the edited note is not drawn on the canvas. */
export class NoteEditing {
  editor: NoteEditorView | null = null;
  noteId: string | null = null;
  isNew = false;
  origin: NoteEditOrigin | null = null;
  layoutUserChanged = false;
  widthDrag: NoteWidthDrag | null = null;
  moveDrag: NoteMoveDrag | null = null;
  private readonly options: NoteEditingOptions;
  private readonly createEditor: (note: BoardItem, zoom: number, callbacks: NoteEditorCallbacks) => NoteEditorView;
  private dragListeners: [string, EventListener][] = [];

  constructor(options: NoteEditingOptions) {
    this.options = options;
    this.createEditor = options.createEditor ?? ((note, zoom, callbacks) => new NoteEditor(note, zoom, callbacks));
  }

  /** Creates a note at the point (the insertion point by default) and starts editing it. */
  add(point?: BoardPoint): true {
    const options = this.options;
    this.commit();
    const scene = options.scene();
    const at = point ?? options.insertionPoint();
    const fontSize = newNoteFontSize(scene.camera.zoom);
    const s = noteScale(fontSize);
    options.history.begin();
    const note = new BoardItem('note');
    note.fontSize = fontSize;
    note.name = 'Note';
    note.size = fitNoteSize('', fontSize, NOTE_METRICS.newNoteWidth * s, options.measure(fontSize));
    note.center = clampCenterInto(at, note.size, options.visibleBoardRect(NEW_NOTE_VIEW_INSET_PX));
    scene.items.push(note);
    scene.bringToFront([note.id]);
    scene.selection = new Set([note.id]);
    options.onSelectionChange();
    this.begin(note.id, true);
    options.invalidate();
    return true;
  }

  /** Starts editing a note, finishing an edit under way first; false when the id is no note. */
  begin(id: string, isNew: boolean): boolean {
    const found = this.options.scene().item(id);
    if (!found || found.kind !== 'note') return false;
    this.commit();
    const scene = this.options.scene();
    const note = scene.item(id);
    if (!note) return false;
    this.options.onEditStart();
    this.options.history.begin();
    scene.selection = new Set([id]);
    this.noteId = id;
    this.isNew = isNew;
    this.origin = noteEditOrigin(note);
    this.layoutUserChanged = false;
    const editor = this.createEditor(note, scene.camera.zoom, {
      onInput: (text) => this.textChanged(text),
      onFinish: () => this.commit(),
      onFormatSize: (size) => this.applyFormat(size, false),
      onFormatAlignment: (value) => this.applyFormat(value, true),
      onWidthDragStart: (side, event) => this.startWidthDrag(side, event),
      onMoveDragStart: (event) => this.startMoveDrag(event),
    });
    this.editor = editor;
    this.refit();
    editor.focus(!isNew && note.text !== '');
    this.options.onSelectionChange();
    this.options.invalidate();
    return true;
  }

  /** Finishes the edit: one step when something changed, else the note as it was. */
  commit(): void {
    const editor = this.editor;
    if (!editor) return;
    const { history } = this.options;
    const scene = this.options.scene();
    const note = this.editedNote();
    const origin = this.origin;
    if (!note || !origin) {
      history.drop();
    } else {
      note.text = stripTrailingNewlines(editor.text());
      switch (noteEditOutcome(note, origin, this.isNew, this.layoutUserChanged)) {
        case 'remove':
          scene.items = scene.items.filter((it) => it.id !== note.id);
          scene.selection.delete(note.id);
          history.drop();
          break;
        case 'commit':
          refitNote(note, this.options.measure(note.fontSize));
          history.commit(true);
          break;
        case 'revert':
          revertNote(note, origin);
          history.drop();
          break;
      }
    }
    this.destroy();
    this.options.onSelectionChange();
    this.options.invalidate();
  }

  /** Sets the editor's text as if typed. */
  typeText(text: string): void {
    if (!this.editor) return;
    this.editor.setText(text);
    this.textChanged(this.editor.text());
  }

  /** Applies an alignment (flag set) or a font size, as the format menus do. */
  applyFormat(value: number, alignment: boolean): void {
    const note = this.editedNote();
    if (!note) return;
    if (alignment) note.noteAlignment = value;
    else note.fontSize = clamp(value, NOTE_FONT_MIN, NOTE_FONT_MAX);
    this.layoutUserChanged = true;
    this.refit();
    this.options.invalidate();
  }

  /** The note under the editor, or null. */
  editedNote(): BoardItem | null {
    if (!this.editor || this.noteId === null) return null;
    const note = this.options.scene().item(this.noteId);
    return note && note.kind === 'note' ? note : null;
  }

  /** The middle of the edited note's right (3) or left (7) edge on the canvas, else null. */
  widthHandleScreenPoint(k: number): CanvasPoint | null {
    if (k !== 3 && k !== 7) return null;
    const note = this.editedNote();
    if (!note) return null;
    const half = rotateVector({ x: ((k === 3 ? 1 : -1) * note.size.width) / 2, y: 0 }, note.cardRotation);
    return this.options.screenPoint({ x: note.center.x + half.x, y: note.center.y + half.y });
  }

  /** Places the editor over its note at once. */
  place(): void {
    const editor = this.editor;
    const note = this.editedNote();
    if (!editor || !note) return;
    const scene = this.options.scene();
    const origin = this.options.canvasOrigin();
    const c = this.options.screenPoint(note.center);
    editor.sync(note, scene.camera.zoom, { x: origin.left + c.x, y: origin.top + c.y }, scene.boardFlipped);
  }

  /** Removes the editor without committing. */
  destroy(): void {
    this.endDrags();
    this.editor?.destroy();
    this.editor = null;
    this.noteId = null;
    this.isNew = false;
    this.origin = null;
    this.layoutUserChanged = false;
  }

  private textChanged(text: string): void {
    const note = this.editedNote();
    if (!note) return;
    note.text = text;
    this.refit();
    this.options.invalidate();
  }

  private refit(): void {
    const note = this.editedNote();
    if (!note) return;
    refitNote(note, this.options.measure(note.fontSize));
    this.place();
  }

  // The board point of a pointer event's client point.
  private eventBoardPoint(event: { clientX: number; clientY: number }): BoardPoint {
    const origin = this.options.canvasOrigin();
    return this.options.boardPoint({ x: event.clientX - origin.left, y: event.clientY - origin.top });
  }

  private startWidthDrag(side: 'left' | 'right', event: PointerEvent): void {
    const note = this.editedNote();
    if (!note) return;
    this.endDrags();
    this.widthDrag = {
      itemId: note.id,
      start: {
        startBoard: this.eventBoardPoint(event),
        startSize: { ...note.size },
        startCenter: { ...note.center },
        side: side === 'right' ? 3 : 7,
      },
      didChange: false,
    };
    this.listenDrag(
      (e) => {
        const drag = this.widthDrag;
        const current = drag ? this.options.scene().item(drag.itemId) : undefined;
        if (!drag || !current) return;
        if (dragNoteWidth(current, drag.start, this.eventBoardPoint(e), this.options.measure(current.fontSize))) {
          drag.didChange = true;
          this.layoutUserChanged = true;
        }
        this.place();
        this.options.invalidate();
      },
      () => {
        const changed = this.widthDrag?.didChange ?? false;
        this.endDrags();
        if (changed) this.options.invalidate();
      },
    );
  }

  private startMoveDrag(event: PointerEvent): void {
    const note = this.editedNote();
    if (!note || event.button !== 0) return;
    this.endDrags();
    this.moveDrag = { itemId: note.id, startBoard: this.eventBoardPoint(event), startCenter: { ...note.center } };
    this.editor?.setDragging(true);
    this.listenDrag(
      (e) => {
        const drag = this.moveDrag;
        const current = drag ? this.options.scene().item(drag.itemId) : undefined;
        if (!drag || !current) return;
        const b = this.eventBoardPoint(e);
        const dx = b.x - drag.startBoard.x;
        const dy = b.y - drag.startBoard.y;
        if (Math.abs(dx) < 0.001 && Math.abs(dy) < 0.001) return;
        current.center = { x: drag.startCenter.x + dx, y: drag.startCenter.y + dy };
        this.layoutUserChanged = true;
        this.place();
        this.options.invalidate();
      },
      () => this.endDrags(),
    );
  }

  private listenDrag(onMove: (event: PointerEvent) => void, onEnd: () => void): void {
    const target = this.dragTarget();
    const move = (e: Event) => onMove(e as PointerEvent);
    const end = () => onEnd();
    this.dragListeners = [
      ['pointermove', move],
      ['pointerup', end],
      ['pointercancel', end],
    ];
    for (const [type, listener] of this.dragListeners) target.addEventListener(type, listener);
  }

  private dragTarget(): NoteDragEvents {
    return this.options.dragEvents ?? window;
  }

  private endDrags(): void {
    for (const [type, listener] of this.dragListeners) this.dragTarget().removeEventListener(type, listener);
    this.dragListeners = [];
    this.widthDrag = null;
    if (this.moveDrag) this.editor?.setDragging(false);
    this.moveDrag = null;
  }
}
