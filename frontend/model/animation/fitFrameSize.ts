import { bucketDimension } from '../ImageRecord.ts';

/** @internal The display size fitted within the limit without enlarging, each side at least 1. */
export function fitFrameSize(width: number, height: number, maxDimension: number): { width: number; height: number } {
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  const limit = bucketDimension(maxDimension);
  const longer = Math.max(w, h);
  if (longer <= limit) return { width: w, height: h };
  const scale = limit / longer;
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}
