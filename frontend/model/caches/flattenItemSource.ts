// The picture of an item as its card shows it (crop, content transform,
// grayscale; no card rotation or opacity), for the focus viewer.
import type { BoardItem } from '../BoardItem.ts';
import { createCanvas2d, type CanvasFactory } from '../canvasFactory.ts';
import type { DecodedImage } from '../decoding/DecodedImage.ts';
import type { GrayscaleCache } from './GrayscaleCache.ts';

/** Longest side of a flattened picture, in pixels. */
export const SOURCE_MAX_DIMENSION = 4096;

/** A flattened picture; isCopy tells whether the canvas was drawn here (and may be freed by its holder). */
export interface FlatSource {
  canvas: CanvasImageSource;
  width: number;
  height: number;
  isCopy: boolean;
}

const EPSILON = 0.001;

function isIdentity(item: BoardItem): boolean {
  return (
    Math.abs(item.contentScale.width - 1) <= EPSILON &&
    Math.abs(item.contentScale.height - 1) <= EPSILON &&
    Math.abs(item.contentZoom - 1) <= EPSILON &&
    Math.abs(item.contentOffset.x) <= EPSILON &&
    Math.abs(item.contentOffset.y) <= EPSILON &&
    Math.abs(item.rotation) <= EPSILON &&
    !item.flipX
  );
}

/** Flattens the item's decoded picture as its card shows it, long side at most 4,096 px. */
export function flattenItemSource(
  item: BoardItem,
  decoded: DecodedImage,
  grayscale: GrayscaleCache | null,
  createCanvas: CanvasFactory = createCanvas2d,
): FlatSource {
  const W = Math.max(1, decoded.sourceWidth);
  const H = Math.max(1, decoded.sourceHeight);
  const source: CanvasImageSource = item.grayscale && grayscale ? grayscale.get(item.id, 'full', decoded.source, W, H) : decoded.source;
  const cx = Math.max(0, item.crop.x) * W;
  const cy = Math.max(0, item.crop.y) * H;
  const cw = Math.max(0.000001, item.crop.width) * W;
  const ch = Math.max(0.000001, item.crop.height) * H;

  if (isIdentity(item)) {
    const x0 = Math.floor(cx);
    const y0 = Math.floor(cy);
    const w0 = Math.max(1, Math.ceil(cx + cw) - x0);
    const h0 = Math.max(1, Math.ceil(cy + ch) - y0);
    const longer = Math.max(w0, h0);
    const scale = longer > SOURCE_MAX_DIMENSION ? SOURCE_MAX_DIMENSION / longer : 1;
    const outW = Math.max(1, Math.round(w0 * scale));
    const outH = Math.max(1, Math.round(h0 * scale));
    if (x0 === 0 && y0 === 0 && w0 === W && h0 === H && scale === 1) return { canvas: source, width: W, height: H, isCopy: false };
    const { canvas, ctx } = createCanvas(outW, outH);
    ctx.imageSmoothingEnabled = item.bilinear || outW < w0 || outH < h0;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, x0, y0, w0, h0, 0, 0, outW, outH);
    return { canvas, width: outW, height: outH, isCopy: true };
  }

  const u = Math.max(1, item.size.width);
  const v = Math.max(1, item.size.height);
  const zoom = Math.max(item.contentZoom, 0.05);
  const contentW = Math.max(u * item.contentScale.width * zoom, 0.001);
  const contentH = Math.max(v * item.contentScale.height * zoom, 0.001);
  let k = Math.max(W / contentW, H / contentH);
  if (Math.max(u, v) * k > SOURCE_MAX_DIMENSION) k = SOURCE_MAX_DIMENSION / Math.max(u, v);
  const outW = Math.max(1, Math.round(u * k));
  const outH = Math.max(1, Math.round(v * k));
  const { canvas, ctx } = createCanvas(outW, outH);
  // As the board draws a card: its centre, clipped to the card, content
  // rotation, mirror, then the crop into the content rectangle.
  ctx.scale(outW / u, outH / v);
  ctx.translate(u / 2, v / 2);
  ctx.beginPath();
  ctx.rect(-u / 2, -v / 2, u, v);
  ctx.clip();
  ctx.rotate(item.rotation);
  if (item.flipX) ctx.scale(-1, 1);
  const drawnSmaller = contentW * (outW / u) < cw || contentH * (outH / v) < ch;
  ctx.imageSmoothingEnabled = item.bilinear || drawnSmaller;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, cx, cy, cw, ch, item.contentOffset.x - contentW / 2, item.contentOffset.y - contentH / 2, contentW, contentH);
  return { canvas, width: outW, height: outH, isCopy: true };
}
