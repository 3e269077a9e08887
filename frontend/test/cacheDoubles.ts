// Test doubles shared by the Node tests of the picture caches: decodes the
// test finishes by hand and canvases that only remember their size.
import type { CanvasFactory } from '../model/canvasFactory.ts';
import type { DecodedImage } from '../model/decoding/DecodedImage.ts';
import type { ImageContainer } from '../model/decoding/sniffContainer.ts';

/** @internal A decoded picture whose close() calls are counted. */
export interface FakeDecoded extends DecodedImage {
  closed: number;
}

/** @internal A DecodedImage of the given sizes with a stand-in source. */
export function fakeDecoded(sourceWidth: number, sourceHeight: number, imageWidth = sourceWidth, imageHeight = sourceHeight, container: ImageContainer = 'png'): FakeDecoded {
  const decoded: FakeDecoded = {
    source: { width: sourceWidth, height: sourceHeight } as unknown as HTMLCanvasElement,
    sourceWidth,
    sourceHeight,
    imageWidth,
    imageHeight,
    container,
    closed: 0,
    close: () => {
      decoded.closed++;
    },
  };
  return decoded;
}

/** @internal A promise with its settle functions, for decodes finished by the test. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

/** @internal A new deferred promise. */
export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** @internal A fake 2D context that records its draws. */
export interface FakeContext {
  draws: unknown[][];
  imageSmoothingEnabled: boolean;
  imageSmoothingQuality: string;
}

/** @internal A canvas factory whose canvases record draws and their sizes. */
export function fakeCanvases(): { factory: CanvasFactory; made: { width: number; height: number }[] } {
  const made: { width: number; height: number }[] = [];
  const factory: CanvasFactory = (width, height) => {
    const canvas = { width, height };
    made.push(canvas);
    const ctx = fakeContext();
    return { canvas: canvas as unknown as HTMLCanvasElement, ctx: ctx as unknown as CanvasRenderingContext2D };
  };
  return { factory, made };
}

/** @internal A fake 2D context. */
export function fakeContext(): FakeContext & Record<string, unknown> {
  const ctx: FakeContext & Record<string, unknown> = {
    draws: [],
    imageSmoothingEnabled: false,
    imageSmoothingQuality: 'low',
    drawImage: (...args: unknown[]) => ctx.draws.push([...args, ctx.imageSmoothingEnabled, ctx.imageSmoothingQuality]),
    clearRect: () => {},
  };
  return ctx;
}

/** @internal Lets pending promise reactions run. */
export const flush = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
