import type { BoardItem } from '../BoardItem.ts';

// The plain records of the board file: what BoardDocument.document() writes
// and what validateScene() hands to BoardDocument.load(). Key order in these
// records is the order written to the file.

/** A colour object of the file: "r", "g", "b", "a". */
export interface SceneColourRecord {
  r: number;
  g: number;
  b: number;
  a: number;
}

/** The camera object of the file. */
export interface SceneCameraRecord {
  cx: number;
  cy: number;
  zoom: number;
}

/** One item object; "imageData" holds bytes in memory and base64 in the file. */
export interface SceneItemRecord {
  kind: string;
  cx: number;
  cy: number;
  w: number;
  h: number;
  rotation: number;
  cardRotation?: number;
  opacity: number;
  grayscale: boolean;
  bilinear: boolean;
  flipX?: boolean;
  name: string;
  crop: number[];
  contentZoom?: number;
  contentScale?: number[];
  contentOffset?: number[];
  focusZoom?: number;
  focusRotation?: number;
  focusPan?: number[];
  focusFlipX?: boolean;
  focusFlipAxis?: number;
  focusInitialized?: boolean;
  sourcePath?: string;
  imageUTI?: string;
  imageData?: Uint8Array;
  text?: string;
  fontSize?: number;
  noteAlignment?: number;
  strokes?: number[][][];
  strokeColor?: SceneColourRecord;
  strokeWidth?: number;
  playbackFrame?: number;
  playbackSpeed?: number;
}

/** The root object of the file. */
export interface SceneRecord {
  format: string;
  background: SceneColourRecord;
  camera: SceneCameraRecord;
  items: SceneItemRecord[];
  boardFlipped?: boolean;
  flipCenterX?: number;
  viewMode?: number;
  focusImageIndex?: number;
  focusCurrentID?: string;
}

/** Renders an item without stored bytes to PNG bytes, or null. */
export type PngEncoder = (item: BoardItem) => Uint8Array | null;

let pngEncoder: PngEncoder | null = null;

/** Registers the one module-wide PNG encoder the writer asks for items without bytes. */
export function setPngEncoder(encoder: PngEncoder | null): void {
  pngEncoder = encoder;
}

/** @internal PNG bytes for an item from the registered encoder, or null without one. */
export function encodeItemPng(item: BoardItem): Uint8Array | null {
  return pngEncoder ? pngEncoder(item) : null;
}
