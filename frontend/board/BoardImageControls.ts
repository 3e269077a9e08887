// The image controls over one selected picture and their drags: move,
// zoom and turn the content inside its card, mirror it and reset it, each
// one undo step. An Alt drag pans the content as the move handle does.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { clamp, dragDelta, type Rect, type Size } from '../model/geometry.ts';
import type { BoardHistory } from './BoardHistory.ts';
import type { BoardInputState, BoardPoint, CanvasPoint } from './BoardInputState.ts';
import { placeImageControls, type ImageControl, type ImageControlsPlacement } from './imageControls.ts';
import { assertNever, type InteractionOf } from './Interaction.ts';
import { rotateVector } from './selectionGeometry.ts';

// Drag thresholds (pixels) and factors.
const CONTROL_ZOOM_THRESHOLD_PX = 2;
const CONTROL_ZOOM_RATE = 0.008;
const CONTROL_ZOOM_CLICK = 1.25;
const CONTROL_ZOOM_SHIFT_CLICK = 0.8;
const CONTENT_ZOOM_MIN = 0.1;
const CONTENT_ZOOM_MAX = 8;
const CONTROL_ROTATE_THRESHOLD_PX = 3;
const QUARTER_PI = Math.PI / 4;

/** A drag of a picture's content: the move handle or an Alt drag, the zoom and turn controls. */
export type ContentInteraction = InteractionOf<'contentPan' | 'controlZoom' | 'controlRotate'>;

/** The controls' owner and where its controls are. */
export interface PlacedImageControls {
  owner: BoardItem;
  placement: ImageControlsPlacement;
}

/** The constructor record of the image controls. */
export interface BoardImageControlsOptions {
  /** The open board. */
  scene: () => BoardDocument;
  /** The view's running drag, which a control press starts. */
  input: Pick<BoardInputState, 'interaction'>;
  history: Pick<BoardHistory, 'begin' | 'commit'>;
  screenPoint: (p: BoardPoint) => CanvasPoint;
  /** The canvas size in CSS pixels. */
  viewport: () => Size;
  /** Whether the view shows the controls at all. */
  canShow: () => boolean;
  /** The playback bar the controls keep off, or null. */
  overlayRect: () => Rect | null;
  /** Told when the cursor may have changed. */
  onCursorChange: () => void;
  /** Told after a control changed the picture at once: the board wants drawing. */
  onChange: () => void;
}

/** The image controls of one board view. */
export class BoardImageControls {
  private readonly options: BoardImageControlsOptions;

  constructor(options: BoardImageControlsOptions) {
    this.options = options;
  }

  /** The picture the controls belong to: the one selected picture while they show, else null. */
  owner(): BoardItem | null {
    if (!this.options.canShow()) return null;
    const scene = this.options.scene();
    if (scene.selection.size !== 1) return null;
    const [id] = scene.selection;
    const item = scene.item(id);
    return item && item.kind === 'image' ? item : null;
  }

  /** Where the owner's controls are, or null without an owner. */
  placement(): PlacedImageControls | null {
    const owner = this.owner();
    if (!owner) return null;
    return { owner, placement: placeImageControls(owner, this.itemScreenRect(owner), this.options.viewport(), this.options.overlayRect()) };
  }

  /** A press on a control of the owner at a canvas and a board point. */
  start(control: ImageControl, owner: BoardItem, p: CanvasPoint, b: BoardPoint): void {
    const { input, history } = this.options;
    switch (control) {
      case 'move':
        if (!owner.contentPannable) return;
        this.startContentPan(owner, b);
        break;
      case 'zoom':
        history.begin();
        input.interaction = { kind: 'controlZoom', itemId: owner.id, startZoom: owner.contentZoom, startView: p, moved: false, didChange: false };
        break;
      case 'rotate':
        history.begin();
        input.interaction = {
          kind: 'controlRotate',
          itemId: owner.id,
          startAngle: Math.atan2(b.y - owner.center.y, b.x - owner.center.x),
          startRotation: owner.rotation,
          startView: p,
          moved: false,
          didChange: false,
        };
        break;
      case 'flip':
        history.begin();
        owner.flipX = !owner.flipX;
        owner.syncFocusFromBoard();
        history.commit(true);
        this.options.onChange();
        break;
      case 'resetImage':
        if (!owner.hasImageTransformChanges) return;
        history.begin();
        owner.resetImageTransform();
        history.commit(true);
        this.options.onChange();
        break;
      default:
        assertNever(control);
    }
    this.options.onCursorChange();
  }

  /** Starts panning a picture's content from a board point. */
  startContentPan(item: BoardItem, b: BoardPoint): void {
    this.options.history.begin();
    this.options.input.interaction = { kind: 'contentPan', itemId: item.id, startOffset: { ...item.contentOffset }, startBoard: b, didChange: false };
  }

  /**
   * A content drag to a canvas and a board point; Shift keeps a pan on
   * one axis and turns by 45 degrees. False when it changed nothing to draw.
   */
  drag(interaction: ContentInteraction, p: CanvasPoint, b: BoardPoint, shift: boolean): boolean {
    const item = this.options.scene().item(interaction.itemId);
    if (!item) return false;
    switch (interaction.kind) {
      case 'contentPan': {
        const d = rotateVector(dragDelta(interaction.startBoard, b, shift), -(item.rotation + item.cardRotation));
        if (item.flipX) d.x = -d.x;
        item.contentOffset = { x: interaction.startOffset.x + d.x, y: interaction.startOffset.y + d.y };
        item.clampContentOffset();
        item.syncFocusFromBoard();
        interaction.didChange =
          item.contentOffset.x !== interaction.startOffset.x || item.contentOffset.y !== interaction.startOffset.y;
        this.options.onCursorChange();
        return true;
      }
      case 'controlZoom': {
        const dx = p.x - interaction.startView.x;
        if (!interaction.moved && Math.abs(dx) <= CONTROL_ZOOM_THRESHOLD_PX) return false;
        interaction.moved = true;
        item.contentZoom = clamp(interaction.startZoom * Math.exp(CONTROL_ZOOM_RATE * dx), CONTENT_ZOOM_MIN, CONTENT_ZOOM_MAX);
        item.clampContentOffset();
        item.syncFocusFromBoard();
        interaction.didChange = true;
        return true;
      }
      case 'controlRotate': {
        const moved = Math.hypot(p.x - interaction.startView.x, p.y - interaction.startView.y);
        if (!interaction.moved && moved <= CONTROL_ROTATE_THRESHOLD_PX) return false;
        interaction.moved = true;
        let rotation = interaction.startRotation + Math.atan2(b.y - item.center.y, b.x - item.center.x) - interaction.startAngle;
        if (shift) rotation = Math.floor(rotation / QUARTER_PI + 0.5) * QUARTER_PI;
        item.rotation = rotation;
        item.syncFocusFromBoard();
        interaction.didChange = true;
        return true;
      }
      default:
        return assertNever(interaction);
    }
  }

  /**
   * The release of a content drag, recording what it changed. A zoom or
   * turn control released where it was pressed is a click: zoom by 1.25
   * (0.8 with Shift) or turn by 45 degrees (back with Shift).
   */
  release(interaction: ContentInteraction, shift: boolean): void {
    const history = this.options.history;
    switch (interaction.kind) {
      case 'contentPan':
        history.commit(interaction.didChange);
        break;
      case 'controlZoom': {
        if (interaction.moved) {
          history.commit(interaction.didChange);
          break;
        }
        const item = this.options.scene().item(interaction.itemId);
        const zoom = clamp(interaction.startZoom * (shift ? CONTROL_ZOOM_SHIFT_CLICK : CONTROL_ZOOM_CLICK), CONTENT_ZOOM_MIN, CONTENT_ZOOM_MAX);
        if (!item || Math.abs(zoom - item.contentZoom) <= 1e-9) {
          history.commit(false);
          break;
        }
        item.contentZoom = zoom;
        item.clampContentOffset();
        item.syncFocusFromBoard();
        history.commit(true);
        break;
      }
      case 'controlRotate': {
        if (interaction.moved) {
          history.commit(interaction.didChange);
          break;
        }
        const item = this.options.scene().item(interaction.itemId);
        if (!item) {
          history.commit(false);
          break;
        }
        item.rotation = interaction.startRotation + (shift ? -QUARTER_PI : QUARTER_PI);
        item.syncFocusFromBoard();
        history.commit(true);
        break;
      }
      default:
        assertNever(interaction);
    }
  }

  // The screen bounding box of an item's card bounds.
  private itemScreenRect(item: BoardItem): Rect {
    const b = item.bounds();
    const a = this.options.screenPoint({ x: b.x, y: b.y });
    const c = this.options.screenPoint({ x: b.x + b.width, y: b.y + b.height });
    const x = Math.min(a.x, c.x);
    const y = Math.min(a.y, c.y);
    return { x, y, width: Math.abs(c.x - a.x), height: Math.abs(c.y - a.y) };
  }
}
