import { sniffContainer, type ImageContainer } from './decoding/sniffContainer.ts';

/**
 * What an item knows of its stored picture: its container and pixel size,
 * 0 × 0 until a decode has measured it. A value: changes make a new record.
 */
export interface ImageRecord {
  readonly container: ImageContainer;
  readonly width: number;
  readonly height: number;
}

/** The record of bytes not yet decoded (size 0 × 0), or null for no known container. */
export function placeholderImage(bytes: Uint8Array): ImageRecord | null {
  const container = sniffContainer(bytes);
  return container ? { container, width: 0, height: 0 } : null;
}

/** A copy of the record with another pixel size. */
export function withSize(record: ImageRecord, width: number, height: number): ImageRecord {
  return { container: record.container, width, height };
}

/**
 * Rounds a pixel size up to a coarse step (16 below 256, 64 below 1024,
 * 256 above) so caches can reuse decodes of nearly equal sizes.
 */
export function bucketDimension(n: number): number {
  if (!(n > 0)) return 1;
  const step = n < 256 ? 16 : n < 1024 ? 64 : 256;
  return Math.max(1, Math.ceil(n / step) * step);
}
