import { findExport, type PageFolder } from './findExport.ts';
import type { CheckContext } from './runChecks.ts';

// The shapes of the page's subsystems as the self-test uses them. They are
// declared here, not imported, so the self-test builds while a subsystem is
// still missing; the checks then fail at run time with the missing name.

export interface PointLike {
  x: number;
  y: number;
}
export interface SizeLike {
  width: number;
  height: number;
}

export interface ImageRecordLike {
  container: string;
  width: number;
  height: number;
}

export interface AnimationInfoLike {
  frameCount: number;
  delays: readonly number[];
  delay(index: number): number;
}

export interface BoardItemLike {
  id: string;
  kind: 'image' | 'note';
  center: PointLike;
  size: SizeLike;
  rotation: number;
  cardRotation: number;
  opacity: number;
  name: string;
  image: ImageRecordLike | null;
  originalData: Uint8Array | null;
  animation: AnimationInfoLike | null;
  frameIndex: number;
  crop: { x: number; y: number; width: number; height: number };
  contentZoom: number;
  contentScale: SizeLike;
  contentOffset: PointLike;
  focusZoom: number;
  focusRotation: number;
  focusPan: PointLike;
  text: string;
  fontSize: number;
  bilinear: boolean;
}

export interface BoardDocumentLike {
  items: BoardItemLike[];
  selection: Set<string>;
  camera: { center: PointLike; zoom: number };
  boardFlipped: boolean;
  flipCenterX: number;
  grid: { visible: boolean; style: string; snap: boolean; cell: number };
}

export interface BitmapStats {
  thumbnails: number;
  full: number;
}

export interface FullViewState {
  viewport: SizeLike;
  camera: { center: PointLike; zoom: number };
  mirror: BoardDocumentLike;
  devicePixelRatio: number;
}

export interface BitmapCacheLike {
  ensureThumbnail(item: BoardItemLike): Promise<unknown>;
  wantsFull(item: BoardItemLike, view: FullViewState): boolean;
  ensureFull(item: BoardItemLike, view: FullViewState): Promise<unknown>;
  stats(): BitmapStats;
}

export interface ItemLoadErrorLike {
  itemName: string;
  code: string;
  message: string;
}

export interface BoardSessionLike {
  scene: BoardDocumentLike;
  bitmaps: BitmapCacheLike;
  errors: ItemLoadErrorLike[];
  bitmapFor(item: BoardItemLike): unknown;
  loadText(text: string): Promise<{ scene: BoardDocumentLike; errors: ItemLoadErrorLike[] }>;
  addImageBytes(bytes: Uint8Array, name: string, center?: PointLike): Promise<BoardItemLike>;
  releaseFull(): void;
  dispose(): void;
}

export interface AnimationFrameCacheLike {
  decodeFrame(item: BoardItemLike, index: number, maxDimension: number): Promise<import('./selftestSteps.ts').DecodedImageLike | null>;
  clear(): void;
}

export type Ctor<T, A extends unknown[] = []> = new (...args: A) => T;

// Where each name lives; the search covers every module of these folders.
const HOMES: Record<string, PageFolder[]> = {
  BoardSession: ['model'],
  BoardDocument: ['model'],
  BoardItem: ['model'],
  serializeScene: ['model'],
  UnsupportedFormatError: ['model'],
  encodeBase64: ['model'],
  placeholderImage: ['model'],
  withSize: ['model'],
  AnimationInfo: ['model'],
  AnimationFrameCache: ['model'],
  zoomDecade: ['model'],
  BoardView: ['board'],
  contentRect: ['board'],
  NoteEditor: ['board'],
  FocusViewer: ['focus'],
  showContextMenu: ['commands', 'frame'],
  closeContextMenu: ['commands', 'frame'],
  showToast: ['frame'],
  buildStressScene: ['frame'],
};

/** The named export of the subsystem that owns it. */
export function api<T>(name: keyof typeof HOMES & string): Promise<T> {
  return findExport<T>(name, HOMES[name]);
}

/** A new board session, disposed when the check ends. */
export async function sessionFor(ctx: CheckContext): Promise<BoardSessionLike> {
  const session = new (await api<Ctor<BoardSessionLike>>('BoardSession'))();
  ctx.defer(() => session.dispose());
  return session;
}
