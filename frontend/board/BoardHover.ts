// The board canvas's cursor and hover: the image control under the
// pointer, the handle tooltip, and the cursor that the running drag, the
// frame resize mode, the selection frame and the held gesture keys choose.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { Point } from '../model/geometry.ts';
import type { BoardImageControls } from './BoardImageControls.ts';
import type { BoardInputState, BoardPoint, CanvasPoint } from './BoardInputState.ts';
import { resizeCursorForHandle, rotateCursor, zoomCursor } from './cursors.ts';
import type { FrameResize } from './FrameResize.ts';
import { IMAGE_CONTROL_TOOLTIPS, imageControlAt, inImageControlsBar, type ImageControl } from './imageControls.ts';
import { assertNever } from './Interaction.ts';
import { frameIsLarge, greenHandleHit, handlePoint, knobHit, rotateVector, selectionFrame, type OrientedBox } from './selectionGeometry.ts';

export const GREEN_HANDLE_TOOLTIP = 'Double-click to reset resize';
export const KNOB_TOOLTIP = 'Double-click to reset rotation';

// How near the pointer must be to a frame handle for its cursor, in pixels.
const HANDLE_CURSOR_PX = 8;
// Half the width of the frame's grab band, in pixels.
const FRAME_BAND_PX = 6;

/** The element whose cursor and tooltip the hover sets: the canvas. */
export interface CursorTarget {
  readonly style: { cursor: string };
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
  hasAttribute(name: string): boolean;
  removeAttribute(name: string): void;
}

/** The selection frame with its handles shown, and the selection it frames. */
export interface ShownFrame {
  frame: OrientedBox;
  selected: BoardItem[];
}

/** The constructor record of the hover. */
export interface BoardHoverOptions {
  /** The open board. */
  scene: () => BoardDocument;
  /** The view's input state and whether its board is locked. */
  input: Readonly<Pick<BoardInputState, 'interaction' | 'lastPointer' | 'panHeld' | 'zoomGesture' | 'rotateGesture'>> & {
    readonly boardLocked: boolean;
  };
  target: CursorTarget;
  boardPoint: (p: CanvasPoint) => BoardPoint;
  screenPoint: (p: BoardPoint) => CanvasPoint;
  frameResize: Pick<FrameResize, 'active' | 'cursorAt'>;
  imageControls: Pick<BoardImageControls, 'owner' | 'placement'>;
  /** Whether the view takes input; false while the focus viewer has the window. */
  isActive: () => boolean;
  /** Click-through mode: the default cursor everywhere. */
  isChromeSuppressed: () => boolean;
  showTooltips: () => boolean;
  /** The board wants drawing: the hovered control changed. */
  invalidate: () => void;
}

/** The cursor and hover of one board canvas. */
export class BoardHover {
  /** The image control under the pointer, or null. */
  control: ImageControl | null = null;
  /** The handle tooltip under the pointer, or null. */
  gizmoTooltip: string | null = null;
  private readonly options: BoardHoverOptions;
  private inPass = false;
  private passFrame: ShownFrame | null | undefined = undefined;

  constructor(options: BoardHoverOptions) {
    this.options = options;
  }

  /**
   * The shown frame: no note selected and a frame large enough for its
   * handles; else null. One hover asks for it several times, so within a
   * hover it is computed once.
   */
  visibleGizmo(): ShownFrame | null {
    if (this.passFrame !== undefined) return this.passFrame;
    const scene = this.options.scene();
    const selected = scene.sortedSelection();
    let gizmo: ShownFrame | null = null;
    if (!selected.some((item) => item.kind === 'note')) {
      const frame = selectionFrame(scene);
      if (frame && frameIsLarge(frame, this.options.screenPoint)) gizmo = { frame, selected };
    }
    if (this.inPass) this.passFrame = gizmo;
    return gizmo;
  }

  /** Recomputes the target's cursor; written only when it changes. */
  syncCursor(): void {
    if (!this.options.isActive()) return;
    const cursor = this.options.isChromeSuppressed() ? 'default' : this.cursor();
    const target = this.options.target;
    if (target.style.cursor !== cursor) target.style.cursor = cursor;
  }

  /** Hover update at a canvas point: the control under it, the handle tooltip and the cursor. */
  update(p: CanvasPoint): void {
    this.inPass = true;
    try {
      const placed = this.options.imageControls.placement();
      const control = placed ? imageControlAt(placed.placement, p) : null;
      const changed = control !== this.control;
      this.control = control;
      this.gizmoTooltip = this.tooltipAt(p);
      this.updateTooltip();
      this.syncCursor();
      if (changed) this.options.invalidate();
    } finally {
      this.inPass = false;
      this.passFrame = undefined;
    }
  }

  /** The pointer left the canvas: no tooltip, and no hovered control unless a drag runs. */
  leave(): void {
    this.gizmoTooltip = null;
    let changed = false;
    if (!this.options.input.interaction && this.control !== null) {
      this.control = null;
      changed = true;
    }
    this.updateTooltip();
    this.syncCursor();
    if (changed) this.options.invalidate();
  }

  /** Sets or removes the target's tooltip; written only when it changes. */
  updateTooltip(): void {
    const show = this.options.showTooltips();
    let title: string | null = null;
    if (show && !this.options.input.boardLocked && this.gizmoTooltip) title = this.gizmoTooltip;
    else if (show && this.control && this.options.imageControls.owner()) title = IMAGE_CONTROL_TOOLTIPS[this.control];
    const target = this.options.target;
    if (title === null) {
      if (target.hasAttribute('title')) target.removeAttribute('title');
    } else if (target.getAttribute('title') !== title) {
      target.setAttribute('title', title);
    }
  }

  /** The cursor for the running drag, or else for what lies under the last pointer. */
  cursor(): string {
    const { input, frameResize } = this.options;
    const interaction = input.interaction;
    if (interaction) {
      switch (interaction.kind) {
        case 'pan':
          return 'grabbing';
        case 'contentPan':
          return interaction.didChange ? 'grabbing' : 'grab';
        case 'scale':
        case 'frameScale':
          return resizeCursorForHandle(interaction.handle);
        case 'rotateCards':
          return rotateCursor;
        case 'zoomDrag':
          return zoomCursor;
        case 'marquee':
        case 'move':
        case 'controlZoom':
        case 'controlRotate':
          break;
        default:
          assertNever(interaction);
      }
    }
    const p = input.lastPointer;
    if (frameResize.active) return frameResize.cursorAt(p);
    if (this.control) return this.control === 'move' ? 'grab' : 'default';
    const placed = this.options.imageControls.placement();
    if (p && placed && inImageControlsBar(placed.placement, p)) return 'default';
    const gizmo = p && !input.boardLocked ? this.visibleGizmo() : null;
    if (p && gizmo) {
      const { frame, selected } = gizmo;
      if (knobHit(selected, frame, this.options.screenPoint, this.options.scene().camera.zoom, p) !== null) return rotateCursor;
      const handle = this.handleAt(frame, p);
      if (handle !== null) return resizeCursorForHandle(handle);
      if (this.onFrameBand(frame, p)) return 'grab';
    }
    if (input.zoomGesture) return zoomCursor;
    if (input.rotateGesture) return rotateCursor;
    if (input.panHeld || input.boardLocked) return 'grab';
    return 'default';
  }

  private handleAt(frame: OrientedBox, p: CanvasPoint): number | null {
    for (let k = 0; k < 8; k++) {
      const s = this.options.screenPoint(handlePoint(frame, k) as Point);
      if (Math.hypot(s.x - p.x, s.y - p.y) < HANDLE_CURSOR_PX) return k;
    }
    return null;
  }

  private onFrameBand(frame: OrientedBox, p: CanvasPoint): boolean {
    const b = this.options.boardPoint(p);
    const r = FRAME_BAND_PX / Math.max(this.options.scene().camera.zoom, 0.01);
    const local = rotateVector({ x: b.x - frame.center.x, y: b.y - frame.center.y }, -frame.rotation);
    const hw = frame.size.width / 2;
    const hh = frame.size.height / 2;
    const ax = Math.abs(local.x);
    const ay = Math.abs(local.y);
    if (ax > hw + r || ay > hh + r) return false;
    return !(ax < hw - r && ay < hh - r);
  }

  // The handle tooltip: over the green handle or a knob of a visible gizmo.
  private tooltipAt(p: CanvasPoint): string | null {
    if (!this.options.showTooltips() || this.options.input.boardLocked || this.options.frameResize.active) return null;
    const gizmo = this.visibleGizmo();
    if (!gizmo) return null;
    const { frame, selected } = gizmo;
    const toScreen = this.options.screenPoint;
    if (greenHandleHit(selected, frame, toScreen, p)) return GREEN_HANDLE_TOOLTIP;
    if (knobHit(selected, frame, toScreen, this.options.scene().camera.zoom, p) !== null) return KNOB_TOOLTIP;
    return null;
  }
}
