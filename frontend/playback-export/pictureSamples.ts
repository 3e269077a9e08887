// A few pixels of a picture, read where they are cheap, to tell whether a
// copy of it holds its pixels. Under heavy load WebKitGTK's page-side
// createImageBitmap (of a canvas, a bitmap or a Blob) was seen to answer
// bitmaps of the right size with no pixels, from then on in that web
// process: a copy handed to the drawing worker would leave its picture out
// of a file reported as written. Forcing each copy's pixels on the page to
// check it cost up to 37 ms a photo there; reading a few points of the
// source costs microseconds, and the worker, which draws the copy anyway,
// compares.

/** Points sampled per picture: GRID × GRID, spread over it. */
const GRID = 4;
export const SAMPLE_POINTS = GRID * GRID;

/** An alpha at or above this counts as shown; a copy that lost a shown point is blank there. */
const SHOWN_ALPHA = 16;

/** The sampled points of a picture of width × height, in reading order. */
export function samplePoints(width: number, height: number): { x: number; y: number }[] {
  const points: { x: number; y: number }[] = [];
  for (let gy = 0; gy < GRID; gy++) {
    const y = Math.min(height - 1, Math.floor(((gy + 0.5) * height) / GRID));
    for (let gx = 0; gx < GRID; gx++) points.push({ x: Math.min(width - 1, Math.floor(((gx + 0.5) * width) / GRID)), y });
  }
  return points;
}

/**
 * Whether a copy lost its picture: at some point the source shows (alpha
 * at least SHOWN_ALPHA) while the copy is fully clear there. Colours may
 * differ by rounding; a picture clear where sampled passes as it is.
 */
export function copyLostPicture(source: ArrayLike<number>, copy: ArrayLike<number>): boolean {
  for (let i = 3; i < source.length; i += 4) {
    if (source[i] >= SHOWN_ALPHA && copy[i] === 0) return true;
  }
  return false;
}

/** The sampled points of pixels held in memory (RGBA rows of width × height), read straight from them. */
export function pixelSamples(data: ArrayLike<number>, width: number, height: number): Uint8ClampedArray {
  const points = samplePoints(width, height);
  const out = new Uint8ClampedArray(points.length * 4);
  points.forEach(({ x, y }, i) => {
    const at = (y * width + x) * 4;
    for (let c = 0; c < 4; c++) out[i * 4 + c] = data[at + c];
  });
  return out;
}

type Context2d = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type Scratch = { canvas: HTMLCanvasElement | OffscreenCanvas; context: Context2d };

let scratch: Scratch | null = null;

function scratchContext(): Context2d | null {
  if (!scratch) {
    const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(GRID, GRID) : document.createElement('canvas');
    canvas.width = canvas.height = GRID;
    const context = canvas.getContext('2d', { willReadFrequently: true }) as Context2d | null;
    if (!context) return null;
    scratch = { canvas, context };
  }
  return scratch.context;
}

/** A drawable picture's pixel size. */
export function pictureSize(image: CanvasImageSource): { width: number; height: number } {
  const sized = image as { width: number | SVGAnimatedLength; height: number | SVGAnimatedLength };
  const width = typeof sized.width === 'number' ? sized.width : sized.width.baseVal.value;
  const height = typeof sized.height === 'number' ? sized.height : sized.height.baseVal.value;
  return { width, height };
}

/**
 * The picture's pixels at the sampled points (RGBA, 4 bytes a point), or
 * null where they cannot be read (no canvas, a tainted picture). A page
 * canvas with a 2D context is read in place, a row at a time, as its
 * pixels already sit in memory; anything else is drawn point by point
 * into a small canvas.
 */
export function readSamples(image: CanvasImageSource): Uint8ClampedArray | null {
  const { width, height } = pictureSize(image);
  if (!(width > 0 && height > 0)) return null;
  const points = samplePoints(width, height);
  try {
    const own = typeof HTMLCanvasElement === 'function' && image instanceof HTMLCanvasElement ? image.getContext('2d') : null;
    const out = new Uint8ClampedArray(points.length * 4);
    if (own) {
      // One read per sampled row: each read has a fixed cost far above a row's bytes.
      for (let gy = 0; gy < GRID; gy++) {
        const row = own.getImageData(0, points[gy * GRID].y, width, 1).data;
        for (let gx = 0; gx < GRID; gx++) {
          const i = gy * GRID + gx;
          out.set(row.subarray(points[i].x * 4, points[i].x * 4 + 4), i * 4);
        }
      }
      return out;
    }
    const context = scratchContext();
    if (!context) return null;
    context.clearRect(0, 0, GRID, GRID);
    context.imageSmoothingEnabled = false;
    points.forEach(({ x, y }, i) => context.drawImage(image, x, y, 1, 1, i % GRID, Math.floor(i / GRID), 1, 1));
    return context.getImageData(0, 0, GRID, GRID).data;
  } catch {
    return null;
  }
}
