// Frame resize of one picture: its handles change the card's frame while
// the content stays in place, and the Apply/Cancel bar under it records
// every change of the mode as one undo step or puts the picture back.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { Point, Size } from '../model/geometry.ts';
import type { BoardHistory } from './BoardHistory.ts';
import type { BoardInputState, BoardPoint, CanvasPoint } from './BoardInputState.ts';
import { confirmBarLayout, type ConfirmBarLayout } from './confirmBarLayout.ts';
import { resizeCursorForHandle } from './cursors.ts';
import type { InteractionOf } from './Interaction.ts';
import {
  anchorHandle,
  applyFrameScale,
  frameRestorePoint,
  handlePoint,
  restoreFrame,
  type FrameRestorePoint,
  type OrientedBox,
} from './selectionGeometry.ts';

/** How near a press must be to a frame handle, in pixels. */
export const FRAME_HANDLE_HIT_PX = 9;
// A drag counts once the pointer left its press by this many board units.
const DRAG_CHANGE_EPSILON = 0.01;

/** The drag of one frame handle. */
export type FrameScaleInteraction = InteractionOf<'frameScale'>;

/** Whether a canvas rectangle holds a canvas point (edges count). */
export function holds(rect: { x: number; y: number; width: number; height: number }, p: CanvasPoint): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

/** The constructor record of a frame resize. */
export interface FrameResizeOptions {
  /** The open board. */
  scene: () => BoardDocument;
  /** The view's running drag, which a handle press starts. */
  input: Pick<BoardInputState, 'interaction'>;
  history: Pick<BoardHistory, 'begin' | 'commit' | 'drop'>;
  screenPoint: (p: BoardPoint) => CanvasPoint;
  /** The canvas size in CSS pixels. */
  viewport: () => Size;
  /** Told when the cursor may have changed, before a step is recorded. */
  onCursorChange: () => void;
  /** Told after the mode ended: the selection's chrome changes and the board wants drawing. */
  onChange: () => void;
}

/** The frame resize mode of one board view. */
export class FrameResize {
  /** The picture whose frame changes, or null outside the mode. */
  itemId: string | null = null;
  /** The picture before the mode's first change, or null while unchanged. */
  pending: FrameRestorePoint | null = null;
  private readonly options: FrameResizeOptions;

  constructor(options: FrameResizeOptions) {
    this.options = options;
  }

  /** Whether the mode is on. */
  get active(): boolean {
    return this.itemId !== null;
  }

  /** The picture in the mode, if it is still on the board. */
  item(): BoardItem | undefined {
    return this.itemId !== null ? this.options.scene().item(this.itemId) : undefined;
  }

  /**
   * Starts changing the selected picture's frame, leaving a mode already
   * on first; false unless exactly one picture is selected.
   */
  begin(): boolean {
    if (this.itemId !== null) this.cancel();
    const scene = this.options.scene();
    if (scene.selection.size !== 1) return false;
    const [id] = scene.selection;
    const item = scene.item(id);
    if (!item || item.kind !== 'image') return false;
    this.itemId = id;
    this.pending = null;
    this.options.input.interaction = null;
    return true;
  }

  /** Applies a pending frame change as one edit; without one it cancels. */
  confirm(): void {
    if (this.itemId === null || !this.pending) {
      this.cancel();
      return;
    }
    this.itemId = null;
    this.pending = null;
    this.options.input.interaction = null;
    this.options.onCursorChange();
    this.options.history.commit(true);
    this.options.onChange();
  }

  /** Leaves the mode, putting the picture back as it was before the first change. */
  cancel(): void {
    if (this.itemId === null) return;
    const { input, history } = this.options;
    const scene = this.options.scene();
    if (input.interaction?.kind === 'frameScale') {
      restoreFrame(scene, input.interaction.original);
      input.interaction = null;
    }
    if (this.pending) restoreFrame(scene, this.pending);
    history.drop();
    this.itemId = null;
    this.pending = null;
    this.options.onCursorChange();
    this.options.onChange();
  }

  /** Handle k of the card in the mode on the canvas, or null. */
  handleScreenPoint(k: number): CanvasPoint | null {
    const card = this.card();
    const p = card ? handlePoint(card, k) : null;
    return p ? this.options.screenPoint(p) : null;
  }

  /** The Apply/Cancel bar while a frame change is pending, else null. */
  confirmBar(): ConfirmBarLayout | null {
    if (this.itemId === null || !this.pending) return null;
    const points: Point[] = [];
    for (let k = 0; k < 8; k++) {
      const p = this.handleScreenPoint(k);
      if (!p) return null;
      points.push(p);
    }
    return confirmBarLayout(points, this.options.viewport());
  }

  /** The handle within 9 px of a canvas point, or null. */
  handleAt(p: CanvasPoint): number | null {
    for (let k = 0; k < 8; k++) {
      const s = this.handleScreenPoint(k);
      if (s && Math.hypot(s.x - p.x, s.y - p.y) < FRAME_HANDLE_HIT_PX) return k;
    }
    return null;
  }

  /** The cursor in the mode over a canvas point (none known: the default). */
  cursorAt(p: CanvasPoint | null): string {
    if (!p) return 'default';
    const bar = this.confirmBar();
    if (bar && (holds(bar.apply, p) || holds(bar.cancel, p))) return 'pointer';
    const handle = this.handleAt(p);
    return handle !== null ? resizeCursorForHandle(handle) : 'default';
  }

  /**
   * Any press in the mode: Apply, Cancel, a handle drag, or leaving the
   * mode. A handle press is tested for a double click under its key.
   */
  press(p: CanvasPoint, b: BoardPoint, recordClick: (key: string) => void): void {
    const bar = this.confirmBar();
    if (bar && holds(bar.apply, p)) {
      this.confirm();
      return;
    }
    if (bar && holds(bar.cancel, p)) {
      this.cancel();
      return;
    }
    const handle = this.handleAt(p);
    const card = this.card();
    const item = this.item();
    if (handle === null || !card || !item) {
      this.cancel();
      return;
    }
    if (!this.pending) this.options.history.begin();
    recordClick(`frame-handle-${handle}`);
    this.options.input.interaction = {
      kind: 'frameScale',
      handle,
      anchor: handlePoint(card, anchorHandle(handle)) as Point,
      rotation: card.rotation,
      startBoard: b,
      original: frameRestorePoint(item),
      didChange: false,
    };
    this.options.onCursorChange();
  }

  /** A handle drag to a board point; the aspect ratio is kept when asked. */
  drag(interaction: FrameScaleInteraction, b: BoardPoint, keepAspect: boolean): void {
    applyFrameScale(
      this.options.scene(),
      interaction.handle,
      interaction.anchor,
      interaction.rotation,
      interaction.startBoard,
      interaction.original,
      b,
      keepAspect,
    );
    if (Math.hypot(b.x - interaction.startBoard.x, b.y - interaction.startBoard.y) > DRAG_CHANGE_EPSILON) interaction.didChange = true;
  }

  /** The end of a handle drag: a change becomes pending, a still press changes nothing. */
  release(interaction: FrameScaleInteraction): void {
    if (interaction.didChange) {
      if (!this.pending) this.pending = interaction.original;
      return;
    }
    // A press that never left its point changes nothing, not even by rounding.
    restoreFrame(this.options.scene(), interaction.original);
    if (!this.pending) this.options.history.drop();
  }

  private card(): OrientedBox | null {
    const item = this.item();
    return item ? { center: item.center, size: item.size, rotation: item.cardRotation } : null;
  }
}
