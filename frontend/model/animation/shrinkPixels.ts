// Shrinks RGBA pixels by averaging each target pixel's box of source
// pixels. Our GIF frames are pixels before they are a picture: shrinking
// them here skips putting the whole frame into a canvas and the engine's
// scaled draw of it, which in WebKitGTK took most of a small tile's decode.

/**
 * `source` (width × height, straight alpha) shrunk to targetWidth ×
 * targetHeight, each no larger than the source. Colours are weighted by
 * alpha, so clear pixels do not darken their neighbours.
 */
export function shrinkPixels(
  source: Uint8ClampedArray,
  width: number,
  height: number,
  targetWidth: number,
  targetHeight: number,
): Uint8ClampedArray<ArrayBuffer> {
  if (!(targetWidth >= 1 && targetHeight >= 1 && targetWidth <= width && targetHeight <= height)) {
    throw new RangeError(`cannot shrink ${width}x${height} to ${targetWidth}x${targetHeight}`);
  }
  const out = new Uint8ClampedArray(targetWidth * targetHeight * 4);
  // Column spans are the same for every row.
  const xStart = new Int32Array(targetWidth + 1);
  for (let x = 0; x <= targetWidth; x++) xStart[x] = Math.floor((x * width) / targetWidth);
  for (let y = 0; y < targetHeight; y++) {
    const y0 = Math.floor((y * height) / targetHeight);
    const y1 = Math.floor(((y + 1) * height) / targetHeight);
    for (let x = 0; x < targetWidth; x++) {
      const x0 = xStart[x];
      const x1 = xStart[x + 1];
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let yy = y0; yy < y1; yy++) {
        let o = (yy * width + x0) * 4;
        for (let xx = x0; xx < x1; xx++, o += 4) {
          const alpha = source[o + 3];
          r += source[o] * alpha;
          g += source[o + 1] * alpha;
          b += source[o + 2] * alpha;
          a += alpha;
        }
      }
      const p = (y * targetWidth + x) * 4;
      if (a > 0) {
        out[p] = r / a;
        out[p + 1] = g / a;
        out[p + 2] = b / a;
        out[p + 3] = a / ((y1 - y0) * (x1 - x0));
      }
    }
  }
  return out;
}
