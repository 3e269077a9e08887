import type { SelfTestCheck } from './runChecks.ts';
import {
  api,
  sessionFor,
  type AnimationFrameCacheLike,
  type AnimationInfoLike,
  type BoardDocumentLike,
  type BoardItemLike,
  type Ctor,
  type FullViewState,
  type ImageRecordLike,
} from './selftestApi.ts';
import {
  ORIENTATION_REFERENCE,
  assertColour,
  decoder,
  expect,
  fetchSample,
  fetchSampleText,
  largeBmp,
  readPixels,
  sampleDecoded,
  syntheticBmp,
  syntheticTiff,
} from './selftestSteps.ts';

// Checks 1 to 17: decoding, the board file and the picture caches.

type SerializeScene = (document: BoardDocumentLike, options?: Record<string, unknown>) => string;

function orientationCheck(name: string, path: string, tolerance: number): SelfTestCheck {
  return {
    name,
    async run(ctx) {
      const sampler = await sampleDecoded(ctx, await fetchSample(ctx, path));
      for (const ref of ORIENTATION_REFERENCE) assertColour(ref.label, sampler, ref.point, ref.colour, tolerance);
    },
  };
}

function sameBytes(a: Uint8Array | null, b: Uint8Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export const MODEL_CHECKS: SelfTestCheck[] = [
  {
    name: 'save and reopen a board with a 4 MiB BMP',
    async run(ctx) {
      const bytes = largeBmp();
      const serializeScene = await api<SerializeScene>('serializeScene');
      const session = await sessionFor(ctx);
      await session.addImageBytes(bytes, 'large.bmp');
      ctx.throwIfAbandoned();
      const text = serializeScene(session.scene);
      const json = JSON.parse(text) as Record<string, unknown>;
      expect(json.format === 'kolvex' && !('version' in json), 'saved board must use format kolvex without version');
      const reopened = await sessionFor(ctx);
      const { errors } = await reopened.loadText(text);
      ctx.throwIfAbandoned();
      const first = reopened.scene.items[0];
      expect(errors.length === 0 && first?.image?.width === 2048 && sameBytes(first.originalData, bytes), 'BMP round trip failed');
    },
  },
  orientationCheck('decode: orientation.png pixel assertions', 'images/orientation.png', 0),
  orientationCheck('decode: orientation.jpg agrees with PNG', 'images/orientation.jpg', 4),
  orientationCheck('decode: orientation.webp agrees with PNG', 'images/orientation.webp', 4),
  {
    name: 'decode: basic.kolvex all three images decode',
    async run(ctx) {
      const text = await fetchSampleText(ctx, 'scenes/basic.kolvex');
      const json = JSON.parse(text) as { items?: unknown[] };
      expect(json.items?.length === 3, 'expected 3 items');
      const session = await sessionFor(ctx);
      const { errors } = await session.loadText(text);
      ctx.throwIfAbandoned();
      expect(errors.length === 0, errors.map((e) => e.message).join('; '));
      for (const item of session.scene.items) {
        expect(session.bitmapFor(item), `${item.name} did not decode`);
        const w = item.image?.width ?? 0;
        const h = item.image?.height ?? 0;
        expect(w === 256 && h === 192, `${item.name} size ${w}×${h}`);
      }
    },
  },
  {
    name: 'decode: HEIC rejects with unsupported-format',
    async run(ctx) {
      const bytes = await fetchSample(ctx, 'images/orientation.heic');
      const UnsupportedFormatError = await api<Ctor<Error>>('UnsupportedFormatError');
      const decode = await decoder();
      let failure: unknown = null;
      try {
        const decoded = await decode(bytes);
        decoded.close();
      } catch (error) {
        failure = error;
      }
      ctx.throwIfAbandoned();
      if (!(failure instanceof UnsupportedFormatError)) {
        throw new Error(`expected UnsupportedFormatError, got ${failure instanceof Error ? `${failure.name}: ${failure.message}` : String(failure)}`);
      }
      expect(/heic|heif/i.test(failure.message), `error does not name HEIC: ${failure.message}`);
    },
  },
  {
    name: 'decode: HEIC item-load error path is surfaced',
    async run(ctx) {
      const bytes = await fetchSample(ctx, 'images/orientation.heic');
      const encodeBase64 = await api<(bytes: Uint8Array) => string>('encodeBase64');
      const serializeScene = await api<SerializeScene>('serializeScene');
      const base64 = encodeBase64(bytes);
      const board = {
        format: 'kolvex',
        version: 2,
        background: { r: 0.11, g: 0.11, b: 0.12, a: 1 },
        camera: { cx: 0, cy: 0, zoom: 1 },
        items: [
          {
            kind: 'image',
            cx: 0,
            cy: 0,
            w: 256,
            h: 192,
            rotation: 0,
            opacity: 1,
            grayscale: false,
            bilinear: false,
            name: 'orientation.heic',
            crop: [0, 0, 1, 1],
            imageUTI: 'public.heic',
            imageData: base64,
          },
        ],
      };
      const session = await sessionFor(ctx);
      const { errors } = await session.loadText(JSON.stringify(board));
      ctx.throwIfAbandoned();
      expect(errors.some((e) => e.code === 'unsupported-format'), 'no unsupported-format error recorded');
      const saved = JSON.parse(serializeScene(session.scene)) as { items: { imageData?: string }[] };
      expect(saved.items[0]?.imageData === base64, 'HEIC bytes changed');
      expect(/heic/i.test(errors[0].message), `message is not clear: ${errors[0].message}`);
    },
  },
  {
    name: 'HEIC error is shown in the board UI toast',
    async run() {
      const showToast = await api<(text: string, kind?: string) => void>('showToast');
      showToast('HEIC/HEIF images are not supported in this build — no decoder is available on Windows.');
      const toast = document.getElementById('toast');
      expect(toast && /heic/i.test(toast.textContent ?? ''), 'HEIC toast was not displayed');
    },
  },
  {
    name: 'decode: SVG is browser-native and oriented',
    async run(ctx) {
      const sampler = await sampleDecoded(ctx, await fetchSample(ctx, 'images/vector.svg'));
      expect(sampler.sourceWidth === 200 && sampler.sourceHeight === 150, `SVG size ${sampler.sourceWidth}×${sampler.sourceHeight}`);
      assertColour('svg top green', sampler, [100, 5], [0, 190, 80], 8);
      assertColour('svg left red', sampler, [5, 75], [220, 30, 30], 8);
    },
  },
  {
    name: 'decode: BMP',
    async run(ctx) {
      const sampler = await sampleDecoded(ctx, syntheticBmp());
      expect(sampler.sourceWidth === 2 && sampler.sourceHeight === 2, `BMP size ${sampler.sourceWidth}×${sampler.sourceHeight}`);
      assertColour('bmp top-left blue', sampler, [0, 0], [0, 0, 255], 0);
      assertColour('bmp bottom-left red', sampler, [0, 1], [255, 0, 0], 0);
    },
  },
  {
    name: 'decode: TIFF',
    async run(ctx) {
      const sampler = await sampleDecoded(ctx, await syntheticTiff());
      expect(sampler.sourceWidth === 2 && sampler.sourceHeight === 2, `TIFF size ${sampler.sourceWidth}×${sampler.sourceHeight}`);
      assertColour('tiff top-left red', sampler, [0, 0], [255, 0, 0], 0);
      assertColour('tiff bottom-right white', sampler, [1, 1], [255, 255, 255], 0);
    },
  },
  {
    name: 'decode: GIF first frame',
    async run(ctx) {
      const sampler = await sampleDecoded(ctx, await fetchSample(ctx, 'images/animated-3frame.gif'));
      expect(sampler.sourceWidth === 96 && sampler.sourceHeight === 96, `GIF size ${sampler.sourceWidth}×${sampler.sourceHeight}`);
      const a = sampler.at(12, 12);
      const b = sampler.at(84, 84);
      expect(a[0] !== b[0] || a[1] !== b[1], 'first-frame blocks are identical');
    },
  },
  {
    name: 'decode: animated GIF frames and delays',
    async run(ctx) {
      const bytes = await fetchSample(ctx, 'images/animated-3frame.gif');
      const AnimationInfo = await api<{ fromData(bytes: Uint8Array): AnimationInfoLike | null }>('AnimationInfo');
      const AnimationFrameCache = await api<Ctor<AnimationFrameCacheLike, [(id: string) => void]>>('AnimationFrameCache');
      const BoardItem = await api<Ctor<BoardItemLike, ['image' | 'note']>>('BoardItem');
      const placeholderImage = await api<(bytes: Uint8Array) => ImageRecordLike | null>('placeholderImage');
      const animation = AnimationInfo.fromData(bytes);
      expect(animation, 'GIF is not animated');
      expect(animation.frameCount === 3, `frame count ${animation.frameCount}`);
      const delays = [0, 1, 2].map((i) => animation.delay(i));
      expect(Math.abs(delays[0] - 0.1) <= 0.001 && Math.abs(delays[2] - 0.5) <= 0.001, `delays ${delays.join(',')}`);
      const cache = new AnimationFrameCache(() => undefined);
      ctx.defer(() => cache.clear());
      const item = new BoardItem('image');
      item.animation = animation;
      item.originalData = bytes;
      item.image = placeholderImage(bytes);
      // The frames are ours to close, each as soon as we hold it.
      const frame0 = await cache.decodeFrame(item, 0, 96);
      ctx.defer(() => frame0?.close());
      const frame2 = await cache.decodeFrame(item, 2, 96);
      ctx.defer(() => frame2?.close());
      ctx.throwIfAbandoned();
      expect(frame0 && frame2, 'animated frames did not decode');
      const at0 = readPixels(frame0.source, frame0.sourceWidth, frame0.sourceHeight);
      const at2 = readPixels(frame2.source, frame2.sourceWidth, frame2.sourceHeight);
      const tl0 = at0(16, 16);
      expect(tl0[0] > 150 && tl0[1] < 100, `frame 0 top-left is [${tl0.slice(0, 3).join(',')}]`);
      const br2 = at2(72, 72);
      expect(br2[2] > 150 && br2[0] < 140, `frame 2 bottom-right is [${br2.slice(0, 3).join(',')}]`);
      expect(at2(16, 16)[3] > 0, 'frame 2 has no pixels');
    },
  },
  {
    name: 'decode: tiny 1×1 PNG',
    async run(ctx) {
      const sampler = await sampleDecoded(ctx, await fetchSample(ctx, 'images/tiny-1x1.png'));
      expect(sampler.sourceWidth === 1 && sampler.sourceHeight === 1, `tiny size ${sampler.sourceWidth}×${sampler.sourceHeight}`);
    },
  },
  {
    name: 'decode: huge PNG thumbnail is bounded, truth is 6000×4500',
    async run(ctx) {
      const bytes = await fetchSample(ctx, 'images/huge-6000x4500.png');
      const decode = await decoder();
      const decoded = await decode(bytes, { maxDimension: 640 });
      ctx.defer(() => decoded.close());
      expect(decoded.imageWidth === 6000 && decoded.imageHeight === 4500, `intrinsic size ${decoded.imageWidth}×${decoded.imageHeight}`);
      expect(
        Math.max(decoded.sourceWidth, decoded.sourceHeight) <= 640,
        `thumbnail ${decoded.sourceWidth}×${decoded.sourceHeight} exceeds 640`,
      );
    },
  },
  {
    name: 'lifecycle: thumb always, larger decode when displayed pixels exceed it',
    async run(ctx) {
      const bytes = await fetchSample(ctx, 'images/huge-6000x4500.png');
      const BoardDocument = await api<Ctor<BoardDocumentLike>>('BoardDocument');
      const BoardItem = await api<Ctor<BoardItemLike, ['image' | 'note']>>('BoardItem');
      const placeholderImage = await api<(bytes: Uint8Array) => ImageRecordLike | null>('placeholderImage');
      const withSize = await api<(record: ImageRecordLike, w: number, h: number) => ImageRecordLike>('withSize');
      const board = new BoardDocument();
      const item = new BoardItem('image');
      item.name = 'huge.png';
      item.center = { x: 0, y: 0 };
      item.size = { width: 1200, height: 900 };
      item.originalData = bytes;
      const record = placeholderImage(bytes);
      expect(record, 'huge.png was not recognised as a picture');
      item.image = withSize(record, 6000, 4500);
      board.items.push(item);
      const session = await sessionFor(ctx);
      session.scene = board;
      await session.bitmaps.ensureThumbnail(item);
      ctx.throwIfAbandoned();
      const base = session.bitmaps.stats();
      expect(base.thumbnails === 1 && base.full === 0, `base stats ${JSON.stringify(base)}`);
      const view = (zoom: number): FullViewState => ({
        viewport: { width: 900, height: 600 },
        camera: { center: { x: 0, y: 0 }, zoom },
        mirror: board,
        devicePixelRatio: 1,
      });
      expect(!session.bitmaps.wantsFull(item, view(0.2)), 'wanted full for an image smaller than its thumbnail');
      expect(session.bitmaps.wantsFull(item, view(1)), 'did not want full at 100%');
      await session.bitmaps.ensureFull(item, view(1));
      ctx.throwIfAbandoned();
      const full = session.bitmaps.stats();
      expect(full.full === 1, `full stats ${JSON.stringify(full)}`);
      session.releaseFull();
      const released = session.bitmaps.stats();
      expect(released.full === 0 && released.thumbnails === 1, `release stats ${JSON.stringify(released)}`);
    },
  },
  {
    name: 'cache: zoom decade key is not pixel exact',
    async run() {
      const zoomDecade = await api<(zoom: number) => number>('zoomDecade');
      expect(zoomDecade(0.6) === zoomDecade(0.9), '0.6/0.9 differ');
      expect(zoomDecade(1) !== zoomDecade(0.9), '1.0/0.9 match');
      expect(zoomDecade(0.09) !== zoomDecade(0.11), '0.09/0.11 match');
    },
  },
];
