import type { RgbaPicture } from './rgbaPng.ts';

// The antialiasing-aware pixel test of the rendering comparison. A pixel
// counts when one of its channels lies more than `levels` outside the range
// the other picture shows in the 3 × 3 neighbourhood around the same place,
// looked at both ways. A fractional edge drawn snapped in one picture and
// antialiased in the other stays inside that range; a moved or recoloured
// shape does not.

/** Levels a channel may lie outside the neighbourhood's range. */
export const NEIGHBOURHOOD_LEVELS = 8;
/** A capture against its own engine's reference: 0.02 % of the window. */
export const RENDERING_LIMIT_SHARE = 0.0002;
/** The two engines' references against each other outside text: 0.05 %. */
export const CROSS_ENGINE_LIMIT_SHARE = 0.0005;

/** A rectangle of window pixels. */
export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PixelDifference {
  /** Pixels that count, outside the excluded boxes. */
  differing: number;
  /** One byte per pixel: 1 where the pixel counts. */
  marks: Uint8Array;
}

/** The largest number of counted pixels a picture of this size may have at a share. */
export function pixelLimit(width: number, height: number, share: number): number {
  return Math.floor(width * height * share + 1e-9);
}

// Per channel, the smallest and largest value in each pixel's 3 × 3
// neighbourhood (clipped at the edges), rows first, then columns.
function neighbourhoodRange(picture: RgbaPicture): { low: Uint8Array; high: Uint8Array } {
  const { width, height, data } = picture;
  const rowLow = new Uint8Array(data.length);
  const rowHigh = new Uint8Array(data.length);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 4; c++) {
        let low = 255;
        let high = 0;
        for (let dx = -1; dx <= 1; dx++) {
          const nx = x + dx;
          if (nx < 0 || nx >= width) continue;
          const v = data[(y * width + nx) * 4 + c];
          if (v < low) low = v;
          if (v > high) high = v;
        }
        rowLow[(y * width + x) * 4 + c] = low;
        rowHigh[(y * width + x) * 4 + c] = high;
      }
    }
  }
  const low = new Uint8Array(data.length);
  const high = new Uint8Array(data.length);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 4; c++) {
        let l = 255;
        let h = 0;
        for (let dy = -1; dy <= 1; dy++) {
          const ny = y + dy;
          if (ny < 0 || ny >= height) continue;
          const i = (ny * width + x) * 4 + c;
          if (rowLow[i] < l) l = rowLow[i];
          if (rowHigh[i] > h) h = rowHigh[i];
        }
        low[(y * width + x) * 4 + c] = l;
        high[(y * width + x) * 4 + c] = h;
      }
    }
  }
  return { low, high };
}

function insideAny(boxes: readonly PixelBox[], x: number, y: number): boolean {
  // A pixel is inside when its centre is.
  return boxes.some((b) => x + 0.5 >= b.x && x + 0.5 <= b.x + b.width && y + 0.5 >= b.y && y + 0.5 <= b.y + b.height);
}

/**
 * Counts the pixels of `a` and `b` that differ by the neighbourhood test,
 * leaving out pixels inside `excluded`. Pictures of different sizes cannot
 * be compared: that throws, naming both sizes.
 */
export function countPixelDifferences(a: RgbaPicture, b: RgbaPicture, excluded: readonly PixelBox[] = [], levels = NEIGHBOURHOOD_LEVELS): PixelDifference {
  if (a.width !== b.width || a.height !== b.height) {
    throw new Error(`the pictures differ in size: ${a.width}×${a.height} against ${b.width}×${b.height}`);
  }
  const rangeA = neighbourhoodRange(a);
  const rangeB = neighbourhoodRange(b);
  const marks = new Uint8Array(a.width * a.height);
  let differing = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const p = y * a.width + x;
      let counts = false;
      for (let c = 0; c < 4 && !counts; c++) {
        const i = p * 4 + c;
        counts =
          a.data[i] < rangeB.low[i] - levels ||
          a.data[i] > rangeB.high[i] + levels ||
          b.data[i] < rangeA.low[i] - levels ||
          b.data[i] > rangeA.high[i] + levels;
      }
      if (counts && excluded.length > 0 && insideAny(excluded, x, y)) counts = false;
      if (counts) {
        marks[p] = 1;
        differing++;
      }
    }
  }
  return { differing, marks };
}

/** A picture for people: counted pixels red over a dimmed copy of the reference. */
export function differenceImage(reference: RgbaPicture, marks: Uint8Array): RgbaPicture {
  const data = new Uint8Array(reference.width * reference.height * 4);
  for (let p = 0; p < marks.length; p++) {
    const grey = Math.round((reference.data[p * 4] + reference.data[p * 4 + 1] + reference.data[p * 4 + 2]) / 6);
    data.set(marks[p] ? [255, 0, 0, 255] : [grey, grey, grey, 255], p * 4);
  }
  return { width: reference.width, height: reference.height, data };
}
