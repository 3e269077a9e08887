import { describe, expect, it } from 'vitest';
import { AnimationFrameCache, drawnContentSide, frameDecodeDimension } from './AnimationFrameCache.ts';
import { fitFrameSize } from './fitFrameSize.ts';
import { AnimationInfo } from './AnimationInfo.ts';
import { BoardItem } from '../BoardItem.ts';
import type { DecodedFrame, FrameDecoder } from './FallbackFrameDecoder.ts';
import { PictureMemoryBudget } from '../caches/PictureMemoryBudget.ts';
import { FrameDecodeBudget } from './FrameDecodeBudget.ts';

// A frame decoder whose decodes the test finishes by hand.
class ControlledDecoder implements FrameDecoder {
  readonly calls: number[] = [];
  readonly waiting: { index: number; resolve: () => void; reject: (e: Error) => void }[] = [];
  isClosed = false;
  framesClosed = 0;
  active = 0;
  maxActive = 0;

  decode(frameIndex: number): Promise<DecodedFrame> {
    this.calls.push(frameIndex);
    this.active++;
    this.maxActive = Math.max(this.maxActive, this.active);
    return new Promise((resolve, reject) => {
      this.waiting.push({
        index: frameIndex,
        resolve: () => {
          this.active--;
          resolve({
            image: { frame: frameIndex } as unknown as CanvasImageSource,
            displayWidth: 960,
            displayHeight: 480,
            close: () => void this.framesClosed++,
          });
        },
        reject: (e) => {
          this.active--;
          reject(e);
        },
      });
    });
  }

  close(): void {
    this.isClosed = true;
  }
}

interface FakeCanvas {
  width: number;
  height: number;
  drawn: unknown[];
  getContext(): unknown;
}

function fakeCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas: FakeCanvas = {
    width,
    height,
    drawn: [],
    getContext: () => ({ drawImage: (image: unknown) => canvas.drawn.push(image), imageSmoothingEnabled: false, imageSmoothingQuality: 'low' }),
  };
  return canvas as unknown as HTMLCanvasElement;
}

const tick = () => new Promise((r) => setTimeout(r, 0));

// Finishes the next `count` decodes of the item's decoder, one at a time,
// waiting for the decoder to be opened and each decode to be asked.
async function settle(decoders: ControlledDecoder[], index: number, count = 1): Promise<void> {
  for (let i = 0; i < count; i++) {
    for (let t = 0; t < 20 && !decoders[index]?.waiting.length; t++) await tick();
    decoders[index].waiting.shift()!.resolve();
    await tick();
  }
}

function animatedItem(frameCount = 20): BoardItem {
  const item = new BoardItem('image');
  item.originalData = new TextEncoder().encode('GIF89a-not-really');
  item.animation = new AnimationInfo(frameCount, 0, { width: 960, height: 480 }, new Array(frameCount).fill(0.1));
  return item;
}

function world(options: { budget?: number; opener?: () => Promise<FrameDecoder | null> } = {}) {
  const decoders: ControlledDecoder[] = [];
  const ready: string[] = [];
  let opens = 0;
  const memory = new PictureMemoryBudget(options.budget ?? 1e12);
  const canvases: HTMLCanvasElement[] = [];
  const cache = new AnimationFrameCache((id) => ready.push(id), {
    createCanvas: (width, height) => {
      const canvas = fakeCanvas(width, height);
      canvases.push(canvas);
      return { canvas, ctx: canvas.getContext('2d')! };
    },
    memory,
    openDecoder:
      options.opener ??
      (async () => {
        opens++;
        const d = new ControlledDecoder();
        decoders.push(d);
        return d;
      }),
  });
  return { cache, decoders, ready, memory, canvases, opens: () => opens };
}

// A cache whose decodes take turns on a display-frame budget, on a clock the
// test moves (openers move it by the page time they take); the budget's
// timers are queued in `due` for the test to run.
function budgetedWorld(open: (clock: { now: number }) => ControlledDecoder) {
  const clock = { now: 0 };
  const due: (() => void)[] = [];
  const timers = { setTimeout: (run: () => void) => due.push(run), clearTimeout: () => {} };
  const budget = new FrameDecodeBudget({ now: () => clock.now, timers, budgetMs: 6, frameMs: 16, atOnce: 4 });
  const decoders: ControlledDecoder[] = [];
  const cache = new AnimationFrameCache(() => {}, {
    now: () => clock.now,
    budget,
    createCanvas: (width, height) => {
      const canvas = fakeCanvas(width, height);
      return { canvas, ctx: canvas.getContext('2d')! };
    },
    openDecoder: (): Promise<FrameDecoder> => {
      const decoder = open(clock);
      decoders.push(decoder);
      return Promise.resolve(decoder);
    },
  });
  return { cache, clock, due, decoders };
}

describe('fitFrameSize', () => {
  it.each([
    [960, 480, 640, [640, 320]],
    [960, 480, 76, [80, 40]],
    [96, 96, 640, [96, 96]],
    [0, 0, 640, [1, 1]],
    [5000, 1, 640, [640, 1]],
  ])('%s × %s within %s gives %j', (w, h, max, expected) => {
    const size = fitFrameSize(w, h, max);
    expect([size.width, size.height]).toEqual(expected);
  });
});

describe('AnimationFrameCache', () => {
  it('decodes a frame asked twice while under way once, stores it and reports it ready', async () => {
    const { cache, decoders, ready, opens } = world();
    const item = animatedItem();
    cache.ensureCurrent(item);
    cache.ensureCurrent(item);
    await settle(decoders, 0);
    expect(decoders[0].calls).toEqual([0]);
    expect(ready).toEqual([item.id]);
    expect(cache.frameSource(item, 0)).toMatchObject({ width: 640, height: 320, tier: 'thumb' });
    cache.ensureCurrent(item);
    expect(decoders[0].calls).toEqual([0]);
    expect(opens()).toBe(1);
  });

  it('opens one decoder per item and decodes one frame at a time', async () => {
    const { cache, decoders, opens } = world();
    const item = animatedItem();
    for (let i = 0; i < 5; i++) cache.ensureThumbnail(item, i);
    await settle(decoders, 0, 5);
    expect(opens()).toBe(1);
    expect(decoders[0].maxActive).toBe(1);
    expect(decoders[0].calls).toEqual([0, 1, 2, 3, 4]);
    expect(cache.thumbnailSource(item, 3)).not.toBeNull();
    expect(cache.stats()).toEqual({ items: 1, frames: 0, thumbnails: 5 });
  });

  it('drops the first stored frame when a 13th is stored', async () => {
    const { cache, decoders } = world();
    const item = animatedItem();
    for (let i = 0; i < 13; i++) {
      item.frameIndex = i;
      cache.ensureCurrent(item);
    }
    await settle(decoders, 0, 13);
    expect(cache.stats().frames).toBe(12);
    expect(cache.frameSource(item, 0)).toBeNull();
    expect(cache.frameSource(item, 12)).not.toBeNull();
  });

  it.each(['ensureCurrent', 'decodeFrame'] as const)('releases a frame that %s gets for an item released while it decoded', async (call) => {
    const { cache, decoders, ready, canvases } = world();
    const item = animatedItem();
    const result = call === 'ensureCurrent' ? cache.ensureCurrent(item) : cache.decodeFrame(item, 0, 640);
    await tick();
    cache.releaseItem(item.id);
    expect(decoders[0].isClosed).toBe(true);
    decoders[0].waiting.shift()!.resolve();
    await tick();
    expect(await result).toBeFalsy();
    expect(decoders[0].framesClosed).toBe(1);
    expect(canvases).toEqual([]);
    expect(ready).toEqual([]);
    expect(cache.stats()).toEqual({ items: 0, frames: 0, thumbnails: 0 });
  });

  it('closes a decoder that finishes opening after its item was released', async () => {
    let finishOpen!: (d: FrameDecoder) => void;
    const late = new ControlledDecoder();
    const { cache, ready } = world({ opener: () => new Promise((resolve) => (finishOpen = resolve)) });
    const item = animatedItem();
    cache.ensureCurrent(item);
    await tick();
    cache.releaseItem(item.id);
    finishOpen(late);
    await tick();
    await tick();
    expect(late.isClosed).toBe(true);
    expect(late.calls).toEqual([]);
    expect(ready).toEqual([]);
  });

  it('goes on with the queue after a failed frame', async () => {
    const { cache, decoders, ready } = world();
    const item = animatedItem();
    cache.ensureThumbnail(item, 0);
    cache.ensureThumbnail(item, 1);
    await tick();
    decoders[0].waiting.shift()!.reject(new Error('bad frame'));
    await settle(decoders, 0);
    expect(cache.thumbnailSource(item, 0)).toBeNull();
    expect(cache.thumbnailSource(item, 1)).not.toBeNull();
    expect(ready).toEqual([item.id]);
  });

  it('gives nothing without a frame decoder', async () => {
    const { cache, ready } = world({ opener: async () => null });
    const item = animatedItem();
    cache.ensureCurrent(item);
    expect(await cache.decodeFrame(item, 0, 96)).toBeNull();
    await tick();
    expect(ready).toEqual([]);
  });

  it('ignores still pictures and pictures without bytes', async () => {
    const { cache, opens } = world();
    const still = new BoardItem('image');
    still.originalData = new Uint8Array(4);
    const noBytes = animatedItem();
    noBytes.originalData = null;
    cache.ensureCurrent(still);
    cache.ensureCurrent(noBytes);
    expect(await cache.decodeFrame(noBytes, 0, 640)).toBeNull();
    expect(opens()).toBe(0);
  });

  it('decodes a wrapped frame at the asked size without caching it', async () => {
    const { cache, decoders } = world();
    const item = animatedItem(3);
    const result = cache.decodeFrame(item, -1, 4096);
    await settle(decoders, 0);
    const decoded = (await result)!;
    expect(decoders[0].calls).toEqual([2]);
    expect([decoded.sourceWidth, decoded.sourceHeight, decoded.imageWidth, decoded.imageHeight]).toEqual([960, 480, 960, 480]);
    expect(cache.stats().frames).toBe(0);
  });

  it('keeps its frames within the window budget, least recently used out first', async () => {
    // Each stored frame is 640 × 320 × 4 bytes; the budget holds three.
    const { cache, decoders, memory } = world({ budget: 3 * 640 * 320 * 4 });
    const items = [animatedItem(), animatedItem()];
    for (const [n, item] of items.entries()) {
      for (let i = 0; i < 2; i++) {
        // Each frame is stored in a drawing of its own, so earlier ones may go.
        memory.beginFrame();
        item.frameIndex = i;
        cache.ensureCurrent(item);
        await settle(decoders, n);
      }
      // The first item's frame 0 was read, so frame 1 is older.
      cache.frameSource(items[0], 0);
    }
    expect(memory.count).toBe(3);
    expect(memory.usedBytes).toBeLessThanOrEqual(memory.maxBytes);
    expect(cache.frameSource(items[0], 1)).toBeNull();
    expect(cache.frameSource(items[0], 0)).not.toBeNull();
    expect(cache.frameSource(items[1], 1)).not.toBeNull();
  });

  it('frees a released item from the memory budget', async () => {
    const { cache, decoders, memory } = world();
    const item = animatedItem();
    cache.ensureCurrent(item);
    await settle(decoders, 0);
    expect(memory.count).toBe(1);
    cache.clear();
    expect(memory.count).toBe(0);
    expect(memory.usedBytes).toBe(0);
  });
});

describe('AnimationFrameCache display frame', () => {
  it('holds the frame shown last while the due one decodes, never falling back to nothing', async () => {
    const { cache, decoders } = world();
    const item = animatedItem(4);
    expect(cache.displayFrame(item)).toBeNull();
    cache.ensureCurrent(item);
    cache.ensureNext(item);
    await settle(decoders, 0, 2);
    const first = cache.displayFrame(item);
    expect(first).toBe(cache.frameSource(item, 0));
    // Frame 1 was decoded ahead: it shows as soon as it falls due.
    item.frameIndex = 1;
    expect(cache.displayFrame(item)).toBe(cache.frameSource(item, 1));
    // Frame 2 is late: frame 1 stays on show instead of the still picture.
    item.frameIndex = 2;
    cache.ensureCurrent(item);
    expect(cache.displayFrame(item)).toBe(cache.frameSource(item, 1));
    await settle(decoders, 0);
    expect(cache.displayFrame(item)).toBe(cache.frameSource(item, 2));
  });

  it('gives nothing once the held frame was freed', async () => {
    const { cache, decoders } = world();
    const item = animatedItem(4);
    cache.ensureCurrent(item);
    await settle(decoders, 0);
    const held = cache.displayFrame(item)!;
    item.frameIndex = 3;
    (held.source as HTMLCanvasElement).width = 0;
    expect(cache.displayFrame(item)).toBeNull();
  });
});

describe('frames on show at the drawn size', () => {
  it.each([
    [0, 640],
    [40, 48],
    [96, 96],
    [300.2, 320],
    [639, 640],
    [5000, 640],
  ])('a picture drawn %s px wide asks its frames at %s px', (drawn, asked) => {
    expect(frameDecodeDimension(drawn)).toBe(asked);
  });

  it('counts content zoom and scale, zoom and pixel ratio in the drawn side', () => {
    const item = animatedItem();
    item.size = { width: 96, height: 48 };
    expect(drawnContentSide(item, 0.22)).toBeCloseTo(21.12, 6);
    item.contentZoom = 2;
    expect(drawnContentSide(item, 2)).toBe(384);
  });

  it('decodes a frame no larger than drawn, again larger after a zoom in while the small one shows, and not after a zoom out', async () => {
    const { cache, decoders, canvases } = world();
    const item = animatedItem();
    cache.ensureCurrent(item, 90);
    await settle(decoders, 0);
    expect([canvases[0].width, canvases[0].height]).toEqual([96, 48]);
    cache.ensureCurrent(item, 400);
    // Until the larger frame arrives, the small one stays on show.
    expect(cache.displayFrame(item)?.source).toBe(canvases[0]);
    await settle(decoders, 0);
    expect([canvases[1].width, canvases[1].height]).toEqual([448, 224]);
    expect(cache.displayFrame(item)?.source).toBe(canvases[1]);
    cache.ensureCurrent(item, 50);
    cache.ensureCurrent(item);
    await tick();
    expect(decoders[0].calls).toEqual([0, 0]);
    // The frame after it follows the size last drawn.
    cache.ensureNext(item);
    await settle(decoders, 0);
    expect([canvases[2].width, canvases[2].height]).toEqual([64, 32]);
  });
});

describe('frames decoded ahead while playing', () => {
  it('decodes the next three frames in order and skips one the playing index has passed', async () => {
    const { cache, decoders } = world();
    const item = animatedItem(10);
    item.frameIndex = 8;
    cache.ensureCurrent(item);
    cache.ensureAhead(item);
    await settle(decoders, 0, 4);
    expect(decoders[0].calls).toEqual([8, 9, 0, 1]);
    // Each is ready when it falls due, across the wrap.
    for (const index of [9, 0, 1]) {
      item.frameIndex = index;
      expect(cache.peekFrame(item, index)).not.toBeNull();
    }
    // Asked ahead at 1 (2, 3, 4); the index jumps to 4 while 2 decodes:
    // 3 was passed and is never decoded, 4 (on show) is.
    cache.ensureAhead(item);
    for (let t = 0; t < 20 && !decoders[0].waiting.length; t++) await tick();
    item.frameIndex = 4;
    await settle(decoders, 0, 2);
    expect(decoders[0].calls).toEqual([8, 9, 0, 1, 2, 4]);
    expect(cache.peekFrame(item, 3)).toBeNull();
    expect(cache.peekFrame(item, 4)).not.toBeNull();
  });
});

describe('a turn given to the frame on show', () => {
  it('leaves the frame asked ahead free to be asked again and stores the frame decoded under its own index', async () => {
    const { cache, decoders } = world();
    const item = animatedItem(10);
    // Asked one frame ahead while the frame on show is not decoded: the
    // turn goes to frame 0 instead of frame 1.
    cache.ensureAhead(item, 1);
    for (let t = 0; t < 20 && !decoders[0]?.waiting.length; t++) await tick();
    expect(decoders[0].calls).toEqual([0]);
    // Asked again while frame 0 decodes: frame 1 is no longer under way, so it is queued.
    cache.ensureAhead(item, 1);
    cache.ensureCurrent(item);
    await settle(decoders, 0, 2);
    for (let t = 0; t < 20; t++) await tick();
    expect(decoders[0].calls).toEqual([0, 1]);
    expect(cache.peekFrame(item, 0)).not.toBeNull();
    expect(cache.peekFrame(item, 1)).not.toBeNull();
  });
});

describe('frames falling behind the playing index', () => {
  it('shows the latest frame decoded before the due one, never one ahead of it', async () => {
    const { cache, decoders, canvases } = world();
    const item = animatedItem(10);
    // Frames 1 and 4 decoded, none of them ever drawn.
    item.frameIndex = 1;
    cache.ensureCurrent(item);
    await settle(decoders, 0);
    item.frameIndex = 4;
    cache.ensureCurrent(item);
    await settle(decoders, 0);
    // Due: frame 3, not decoded; frame 4 lies ahead, frame 1 behind.
    item.frameIndex = 3;
    expect(cache.displayFrame(item)?.source).toBe(canvases[0]);
    // Due: frame 0 after the wrap; frame 4 is now the latest behind it.
    item.frameIndex = 0;
    expect(cache.displayFrame(item)?.source).toBe(canvases[1]);
  });
});

describe('opening decoders within the display frame budget', () => {
  it('charges the page time of handing a file to a decoder beside the page, so the next item opens in a later display frame', async () => {
    // A large file copied into the engine's decoder: 30 ms on the page
    // before the opening waits on anything; its frames decode beside it.
    const { cache, clock, due, decoders } = budgetedWorld((clock) => {
      clock.now += 30;
      return Object.assign(new ControlledDecoder(), { decodesOnPage: false });
    });
    const items = Array.from({ length: 5 }, () => animatedItem());
    for (const item of items) cache.ensureCurrent(item);
    await settle(decoders, 0);
    for (let t = 0; t < 20; t++) await tick();
    // The first opening spent the display frame's page time: no other
    // decoder is opened until the budget's next display frame.
    expect(decoders).toHaveLength(1);
    expect(due).toHaveLength(1);
    // It overran a display frame: the page rests as long as it took.
    clock.now += 30;
    due.shift()!();
    await settle(decoders, 1);
    expect(decoders).toHaveLength(2);
    expect(cache.frameSource(items[1], 0)).not.toBeNull();
  });
});

describe('opening our own decoder on the page', () => {
  it('gives the first frame a turn of its own after the parse, before other pictures open', async () => {
    // Our GIF decoder: its parse holds the page 10 ms, each frame 20 ms more.
    const { cache, clock, due, decoders } = budgetedWorld((clock) => {
      clock.now += 10;
      const decoder = Object.assign(new ControlledDecoder(), { decodesOnPage: true });
      const decode = decoder.decode.bind(decoder);
      decoder.decode = (index) => {
        clock.now += 20;
        return decode(index);
      };
      return decoder;
    });
    const item = animatedItem();
    const other = animatedItem();
    cache.ensureCurrent(item);
    cache.ensureCurrent(other);
    for (let t = 0; t < 20; t++) await tick();
    // Opened; the frame waits for the budget's next display frame.
    expect(decoders).toHaveLength(1);
    expect(decoders[0].calls).toEqual([]);
    expect(cache.decodeLog).toMatchObject({ opened: 1, turns: 1, openPageMs: 10, longestTurnPageMs: 10 });
    expect(due).toHaveLength(1);
    clock.now += 16;
    due.shift()!();
    await settle(decoders, 0);
    // The next turn went to that frame, not to the other picture's opening.
    expect(decoders).toHaveLength(1);
    expect(decoders[0].calls).toEqual([0]);
    expect(cache.frameSource(item, 0)).not.toBeNull();
    expect(cache.decodeLog).toMatchObject({ turns: 2, longestTurnPageMs: 20 });
  });
});

describe('turns shared by many playing pictures', () => {
  it('spends each turn of a picture falling behind on the frame on show, so every playing picture advances', async () => {
    const items = Array.from({ length: 3 }, () => animatedItem(20));
    // Each decode asked, with the frame on show when it was asked.
    const asked: { item: number; frame: number; onShow: number }[] = [];
    const decoders: ControlledDecoder[] = [];
    // One decode at a time: each picture's turn comes every third decode.
    const budget = new FrameDecodeBudget({ now: () => 0, timers: { setTimeout: () => 0, clearTimeout: () => {} }, atOnce: 1 });
    const cache = new AnimationFrameCache(() => {}, {
      now: () => 0,
      budget,
      createCanvas: (width, height) => {
        const canvas = fakeCanvas(width, height);
        return { canvas, ctx: canvas.getContext('2d')! };
      },
      // Decoders open in turn order, one per picture.
      openDecoder: async () => {
        const decoder = new ControlledDecoder();
        const k = decoders.push(decoder) - 1;
        const decode = decoder.decode.bind(decoder);
        decoder.decode = (frame) => {
          asked.push({ item: k, frame, onShow: items[k].frameIndex });
          return decode(frame);
        };
        return decoder;
      },
    });
    // What the playback engine asks on every frame change.
    const advance = (item: BoardItem) => {
      cache.ensureCurrent(item);
      cache.ensureAhead(item);
    };
    items.forEach(advance);
    for (let turn = 0; turn < 15; turn++) {
      let decoder: ControlledDecoder | undefined;
      for (let t = 0; t < 50 && !decoder; t++) {
        decoder = decoders.find((d) => d.waiting.length > 0);
        if (!decoder) await tick();
      }
      if (!decoder) break;
      decoder.waiting.shift()!.resolve();
      await tick();
      // Frames fall due faster than turns come round: two a turn, six between two turns of one picture.
      for (const item of items) {
        item.frameIndex = item.animation!.wrapped(item.frameIndex + 2);
        advance(item);
      }
    }
    expect(asked.length).toBeGreaterThanOrEqual(15);
    for (let k = 0; k < items.length; k++) expect(asked.filter((d) => d.item === k).length).toBeGreaterThanOrEqual(5);
    // Never a turn on a frame the index had already left.
    expect(asked.filter((d) => d.frame !== d.onShow)).toEqual([]);
    // Each picture shows the frame it decoded last.
    for (const item of items) expect(cache.displayFrame(item)).not.toBeNull();
  });
});

describe('frames on show copied into bitmaps', () => {
  function bitmapWorld(decodesOnPage: boolean, isBitmapRefused: boolean) {
    const decoders: ControlledDecoder[] = [];
    const bitmaps: { width: number; height: number; isClosed: boolean; close(): void }[] = [];
    const canvases: HTMLCanvasElement[] = [];
    const cache = new AnimationFrameCache(() => {}, {
      createCanvas: (width, height) => {
        const canvas = fakeCanvas(width, height);
        canvases.push(canvas);
        return { canvas, ctx: canvas.getContext('2d')! };
      },
      openDecoder: async () => {
        const decoder = Object.assign(new ControlledDecoder(), { decodesOnPage });
        decoders.push(decoder);
        return decoder;
      },
      makeBitmap: async (_image, width, height) => {
        if (isBitmapRefused) throw new Error('no bitmap');
        const bitmap = {
          width,
          height,
          isClosed: false,
          close() {
            bitmap.isClosed = true;
            bitmap.width = bitmap.height = 0;
          },
        };
        bitmaps.push(bitmap);
        return bitmap as unknown as ImageBitmap;
      },
    });
    return { cache, decoders, bitmaps, canvases };
  }

  it.each([
    // A decoder beside the page: the frame becomes a bitmap at the drawn size.
    { decodesOnPage: false, isBitmapRefused: false, road: 'bitmap' },
    // Our own decoder on the page, and a bitmap the engine refuses: a canvas.
    { decodesOnPage: true, isBitmapRefused: false, road: 'canvas' },
    { decodesOnPage: false, isBitmapRefused: true, road: 'canvas' },
  ])('stores a frame on show as a $road (on the page: $decodesOnPage, bitmap refused: $isBitmapRefused) and frees it on release', async ({ decodesOnPage, isBitmapRefused, road }) => {
    const { cache, decoders, bitmaps, canvases } = bitmapWorld(decodesOnPage, isBitmapRefused);
    const item = animatedItem();
    cache.ensureCurrent(item, 90);
    cache.ensureThumbnail(item, 0);
    await settle(decoders, 0, 2);
    const shown = cache.displayFrame(item)!;
    expect(shown).toMatchObject({ width: 96, height: 48 });
    expect(decoders[0].framesClosed).toBe(2);
    // The filmstrip frame is a canvas on every road.
    expect(canvases).toContain(cache.thumbnailSource(item, 0));
    if (road === 'bitmap') {
      expect(bitmaps).toHaveLength(1);
      expect(shown.source).toBe(bitmaps[0]);
    } else {
      expect(bitmaps).toHaveLength(0);
      expect(canvases).toContain(shown.source);
    }
    cache.releaseItem(item.id);
    expect((shown.source as HTMLCanvasElement | ImageBitmap).width).toBe(0);
    if (road === 'bitmap') expect(bitmaps[0].isClosed).toBe(true);
  });
});

describe('frames from a decoder that fits them beside the page', () => {
  // A frame worker's decoder: fitted bitmaps, or broken once its worker failed.
  class FittingDecoder extends ControlledDecoder {
    readonly decodesOnPage = false;
    isBroken = false;
    readonly fitted: { index: number; maxDimension: number; bitmap: { width: number; height: number; isClosed: boolean; close(): void } }[] = [];

    decodeFitted(frameIndex: number, maxDimension: number) {
      if (this.isBroken) return Promise.reject(new Error('The frame worker is gone'));
      const width = Math.min(960, maxDimension);
      const height = width / 2;
      const bitmap = {
        width,
        height,
        isClosed: false,
        close() {
          bitmap.isClosed = true;
        },
      };
      this.fitted.push({ index: frameIndex, maxDimension, bitmap });
      return Promise.resolve({ width, height, displayWidth: 960, displayHeight: 480, bitmap: bitmap as unknown as ImageBitmap });
    }
  }

  function fittingWorld(options: { opensBesidePage?: boolean } = {}) {
    const decoders: FittingDecoder[] = [];
    const canvases: HTMLCanvasElement[] = [];
    let bitmapsMade = 0;
    let openingsUnderWay = 0;
    let mostOpeningsAtOnce = 0;
    const openingsWaiting: (() => void)[] = [];
    const cache = new AnimationFrameCache(() => {}, {
      createCanvas: (width, height) => {
        const canvas = fakeCanvas(width, height);
        canvases.push(canvas);
        return { canvas, ctx: canvas.getContext('2d')! };
      },
      makeBitmap: async () => {
        bitmapsMade++;
        throw new Error('not asked on this road');
      },
      opensBesidePage: options.opensBesidePage,
      openDecoder: () =>
        new Promise((resolve) => {
          openingsUnderWay++;
          mostOpeningsAtOnce = Math.max(mostOpeningsAtOnce, openingsUnderWay);
          openingsWaiting.push(() => {
            openingsUnderWay--;
            const decoder = new FittingDecoder();
            decoders.push(decoder);
            resolve(decoder);
          });
        }),
    });
    const openAll = async () => {
      for (let t = 0; t < 20; t++) {
        while (openingsWaiting.length) openingsWaiting.shift()!();
        await tick();
      }
    };
    return { cache, decoders, canvases, openAll, bitmapsMade: () => bitmapsMade, mostOpeningsAtOnce: () => mostOpeningsAtOnce };
  }

  it('stores the fitted bitmap on show as it came, copies a filmstrip frame into a canvas, and opens again after the worker failed', async () => {
    const { cache, decoders, canvases, openAll, bitmapsMade } = fittingWorld();
    const item = animatedItem();
    cache.ensureCurrent(item, 90);
    cache.ensureThumbnail(item, 1);
    await openAll();
    const [shownAsked, thumbAsked] = decoders[0].fitted;
    expect(shownAsked.maxDimension).toBe(96);
    const shown = cache.displayFrame(item)!;
    expect(shown.source).toBe(shownAsked.bitmap);
    expect(shown).toMatchObject({ width: 96, height: 48 });
    expect(bitmapsMade()).toBe(0);
    // The filmstrip frame: a canvas holding the bitmap, which is then closed.
    const thumbnail = cache.thumbnailSource(item, 1)!;
    expect(canvases).toEqual([thumbnail]);
    expect((thumbnail as unknown as { drawn: unknown[] }).drawn).toEqual([thumbAsked.bitmap]);
    expect(thumbAsked.bitmap.isClosed).toBe(true);
    // The worker failed: the next frame fails, and the one after opens a new decoder.
    decoders[0].isBroken = true;
    item.frameIndex = 2;
    cache.ensureCurrent(item);
    await openAll();
    expect(decoders).toHaveLength(2);
    expect(decoders[0].isClosed).toBe(true);
    expect(cache.peekFrame(item, 2)).not.toBeNull();
    cache.releaseItem(item.id);
    expect(shownAsked.bitmap.isClosed).toBe(true);
  });

  it.each([
    { opensBesidePage: true, atOnce: 4 },
    { opensBesidePage: false, atOnce: 1 },
  ])('overlaps openings beside the page ($opensBesidePage: $atOnce at once)', async ({ opensBesidePage, atOnce }) => {
    const { cache, mostOpeningsAtOnce } = fittingWorld({ opensBesidePage });
    for (let k = 0; k < 6; k++) cache.ensureCurrent(animatedItem(), 32);
    for (let t = 0; t < 10; t++) await tick();
    expect(mostOpeningsAtOnce()).toBe(atOnce);
  });
});
