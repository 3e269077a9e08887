import { centeredRect, clamp, newItemId, rotatedRectBounds, type Colour, type Point, type Rect, type Size } from './geometry.ts';
import type { AnimationInfo } from './animation/AnimationInfo.ts';
import type { ImageRecord } from './ImageRecord.ts';

/** The two kinds of item on a board. */
export type ItemKind = 'image' | 'note';

/** Default colour of strokes. */
export const DEFAULT_STROKE_COLOR: Readonly<Colour> = { r: 0.98, g: 0.35, b: 0.36, a: 1 };
/** Default width of strokes. */
export const DEFAULT_STROKE_WIDTH = 3;

const EPSILON = 0.001;

/** One item on the board: a picture or a note. */
export class BoardItem {
  id: string = newItemId();
  kind: ItemKind;
  center: Point = { x: 0, y: 0 };
  size: Size = { width: 100, height: 100 };
  /** Rotation of the picture inside its card, radians. */
  rotation = 0;
  /** Rotation of the card about its centre, radians; 0 for notes. */
  cardRotation = 0;
  opacity = 1;
  grayscale = false;
  bilinear = false;
  flipX = false;
  name = '';
  image: ImageRecord | null = null;
  originalData: Uint8Array | null = null;
  originalUTI: string | null = null;
  sourcePath: string | null = null;
  /** Present only for pictures with two or more frames. */
  animation: AnimationInfo | null = null;
  frameIndex = 0;
  playbackSpeed = 1;
  /** The shown part of the picture, in fractions of its size. */
  crop: Rect = { x: 0, y: 0, width: 1, height: 1 };
  contentZoom = 1;
  contentScale: Size = { width: 1, height: 1 };
  /** Offset of the picture's centre from the card's centre, board units. */
  contentOffset: Point = { x: 0, y: 0 };
  focusZoom = 1;
  focusRotation = 0;
  /** The focus viewer's pan, CSS pixels. */
  focusPan: Point = { x: 0, y: 0 };
  focusFlipX = false;
  focusFlipAxis = 0;
  focusInitialized = false;
  text = '';
  fontSize = 16;
  noteAlignment = 0;
  strokes: Point[][] = [];
  strokeColor: Colour = { ...DEFAULT_STROKE_COLOR };
  strokeWidth = DEFAULT_STROKE_WIDTH;

  constructor(kind: ItemKind = 'image') {
    this.kind = kind;
  }

  /** True for animations of more than one frame. */
  get supportsPlayback(): boolean {
    return this.animation !== null && this.animation.frameCount > 1;
  }

  /** True when the picture is larger than its card and can be panned inside it. */
  get contentPannable(): boolean {
    if (this.kind === 'note') return false;
    return (
      Math.abs(this.contentScale.width * this.contentZoom - 1) > EPSILON ||
      Math.abs(this.contentScale.height * this.contentZoom - 1) > EPSILON
    );
  }

  /** True when the picture's board-side transform differs from the identity. */
  get hasImageTransformChanges(): boolean {
    if (this.kind === 'note') return false;
    return (
      Math.abs(this.contentZoom - 1) > EPSILON ||
      Math.abs(this.contentScale.width - 1) > EPSILON ||
      Math.abs(this.contentScale.height - 1) > EPSILON ||
      Math.abs(this.contentOffset.x) > EPSILON ||
      Math.abs(this.contentOffset.y) > EPSILON ||
      Math.abs(this.rotation) > EPSILON ||
      Math.abs(this.cardRotation) > EPSILON ||
      this.flipX
    );
  }

  /** True when the focus viewer's transform of the picture differs from the identity. */
  get hasFocusTransformChanges(): boolean {
    if (this.kind === 'note') return false;
    return (
      Math.abs(this.focusZoom - 1) > EPSILON ||
      Math.abs(this.focusPan.x) > EPSILON ||
      Math.abs(this.focusPan.y) > EPSILON ||
      Math.abs(this.focusRotation) > EPSILON ||
      this.focusFlipX
    );
  }

  /**
   * An independent copy; the picture record, bytes and animation are shared
   * since they are never changed in place.
   */
  copy(newId = false): BoardItem {
    const c = new BoardItem(this.kind);
    c.id = newId ? newItemId() : this.id;
    c.center = { ...this.center };
    c.size = { ...this.size };
    c.rotation = this.rotation;
    c.cardRotation = this.cardRotation;
    c.opacity = this.opacity;
    c.grayscale = this.grayscale;
    c.bilinear = this.bilinear;
    c.flipX = this.flipX;
    c.name = this.name;
    c.image = this.image;
    c.originalData = this.originalData;
    c.originalUTI = this.originalUTI;
    c.sourcePath = this.sourcePath;
    c.animation = this.animation;
    c.frameIndex = this.frameIndex;
    c.playbackSpeed = this.playbackSpeed;
    c.crop = { ...this.crop };
    c.contentZoom = this.contentZoom;
    c.contentScale = { ...this.contentScale };
    c.contentOffset = { ...this.contentOffset };
    c.focusZoom = this.focusZoom;
    c.focusRotation = this.focusRotation;
    c.focusPan = { ...this.focusPan };
    c.focusFlipX = this.focusFlipX;
    c.focusFlipAxis = this.focusFlipAxis;
    c.focusInitialized = this.focusInitialized;
    c.text = this.text;
    c.fontSize = this.fontSize;
    c.noteAlignment = this.noteAlignment;
    c.strokes = this.strokes.map((stroke) => stroke.map((p) => ({ x: p.x, y: p.y })));
    c.strokeColor = { ...this.strokeColor };
    c.strokeWidth = this.strokeWidth;
    return c;
  }

  /**
   * True when every field equals the other item's; the picture record,
   * bytes and animation compare by identity, as copies share them.
   */
  equals(other: BoardItem): boolean {
    return (
      this.id === other.id &&
      this.kind === other.kind &&
      samePoint(this.center, other.center) &&
      sameSize(this.size, other.size) &&
      this.rotation === other.rotation &&
      this.cardRotation === other.cardRotation &&
      this.opacity === other.opacity &&
      this.grayscale === other.grayscale &&
      this.bilinear === other.bilinear &&
      this.flipX === other.flipX &&
      this.name === other.name &&
      this.image === other.image &&
      this.originalData === other.originalData &&
      this.originalUTI === other.originalUTI &&
      this.sourcePath === other.sourcePath &&
      this.animation === other.animation &&
      this.frameIndex === other.frameIndex &&
      this.playbackSpeed === other.playbackSpeed &&
      samePoint(this.crop, other.crop) &&
      sameSize(this.crop, other.crop) &&
      this.contentZoom === other.contentZoom &&
      sameSize(this.contentScale, other.contentScale) &&
      samePoint(this.contentOffset, other.contentOffset) &&
      this.focusZoom === other.focusZoom &&
      this.focusRotation === other.focusRotation &&
      samePoint(this.focusPan, other.focusPan) &&
      this.focusFlipX === other.focusFlipX &&
      this.focusFlipAxis === other.focusFlipAxis &&
      this.focusInitialized === other.focusInitialized &&
      this.text === other.text &&
      this.fontSize === other.fontSize &&
      this.noteAlignment === other.noteAlignment &&
      sameStrokes(this.strokes, other.strokes) &&
      this.strokeColor.r === other.strokeColor.r &&
      this.strokeColor.g === other.strokeColor.g &&
      this.strokeColor.b === other.strokeColor.b &&
      this.strokeColor.a === other.strokeColor.a &&
      this.strokeWidth === other.strokeWidth
    );
  }

  /** The picture's pixel size, falling back to the card size while unknown. */
  imageSize(): Size {
    if (this.animation) return { ...this.animation.pixelSize };
    if (this.image && this.image.width > 0 && this.image.height > 0) {
      return { width: this.image.width, height: this.image.height };
    }
    return { ...this.size };
  }

  /** The card's axis-aligned bounds, board units. */
  bounds(): Rect {
    const rect = centeredRect(this.center, this.size);
    return this.cardRotation !== 0 ? rotatedRectBounds(rect, this.cardRotation) : rect;
  }

  /** True when the board point lies on the card (edges included). */
  hitTest(point: Point, tolerance = 0): boolean {
    const dx = point.x - this.center.x;
    const dy = point.y - this.center.y;
    const cos = Math.cos(-this.cardRotation);
    const sin = Math.sin(-this.cardRotation);
    const lx = dx * cos - dy * sin;
    const ly = dx * sin + dy * cos;
    return Math.abs(lx) <= this.size.width / 2 + tolerance && Math.abs(ly) <= this.size.height / 2 + tolerance;
  }

  /** Keeps the picture covering its card: the offset may not reveal an edge. */
  clampContentOffset(): void {
    const cw = this.size.width * this.contentScale.width * this.contentZoom;
    const ch = this.size.height * this.contentScale.height * this.contentZoom;
    const limitX = Math.max(0, (Math.abs(cw) - this.size.width) / 2);
    const limitY = Math.max(0, (Math.abs(ch) - this.size.height) / 2);
    // `|| 0` turns the −0 of a zero limit into 0.
    this.contentOffset = {
      x: clamp(this.contentOffset.x, -limitX, limitX) || 0,
      y: clamp(this.contentOffset.y, -limitY, limitY) || 0,
    };
  }

  /** Bakes a non-uniform content scale into the card size, then clears the picture's transform. */
  resetImageTransform(): void {
    if (Math.abs(this.contentScale.width - 1) > EPSILON || Math.abs(this.contentScale.height - 1) > EPSILON) {
      this.size = { width: this.size.width * this.contentScale.width, height: this.size.height * this.contentScale.height };
    }
    this.contentZoom = 1;
    this.contentScale = { width: 1, height: 1 };
    this.contentOffset = { x: 0, y: 0 };
    this.rotation = 0;
    this.cardRotation = 0;
    this.flipX = false;
    this.syncFocusFromBoard();
  }

  /** Resets the focus viewer's state of a picture after a board-side edit. */
  syncFocusFromBoard(): void {
    if (this.kind !== 'image') return;
    this.focusZoom = 1;
    this.focusPan = { x: 0, y: 0 };
    this.focusRotation = 0;
    this.focusFlipX = false;
    this.focusFlipAxis = 0;
    this.focusInitialized = true;
  }
}

// Object.is so that NaN equals NaN and a copy of an item always equals it.
function samePoint(a: Point, b: Point): boolean {
  return Object.is(a.x, b.x) && Object.is(a.y, b.y);
}

function sameSize(a: Size, b: Size): boolean {
  return Object.is(a.width, b.width) && Object.is(a.height, b.height);
}

function sameStrokes(a: readonly Point[][], b: readonly Point[][]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i].length !== b[i].length) return false;
    for (let j = 0; j < a[i].length; j++) if (!samePoint(a[i][j], b[i][j])) return false;
  }
  return true;
}
