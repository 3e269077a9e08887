// The cold decode pool benchmark's page side, one self-contained function
// (it travels as its source to Chromium and WebKitGTK): a photo-like JPEG
// decoded to thumbnails by a fresh pool of the page's decode workers, as an
// open's fill does, either cold (the workers only started) or warm (each
// has decoded one photo, untimed, as the open's floor has them).

/** Arguments of coldDecodePool. */
export interface ColdDecodePoolArgs {
  width: number;
  height: number;
  /** Workers in the pool, each its own lane. */
  workers: number;
  /** Photos decoded, timed. */
  photos: number;
  warm: boolean;
  /**
   * In a cold pool, workers warmed first by one untimed photo each, as the
   * read-ahead's decodes leave some of an open's workers; 0 by default.
   */
  warmed?: number;
  /** The pool's fresh workers decoding their first photo at once (its own default when absent). */
  coldAtOnce?: number;
}

/** What coldDecodePool answers; times in milliseconds. */
export interface ColdDecodePoolResult {
  jpegBytes: number;
  /** From the first decode asked to the last answered. */
  wallMs: number;
  /** Each lane's first decode, and all the others, in the order answered. */
  firstMs: number[];
  restMs: number[];
  failed: number;
}

/** Decodes photos through a fresh pool, one lane per worker. */
export async function coldDecodePool(args: ColdDecodePoolArgs): Promise<ColdDecodePoolResult> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const { OffThreadDecoderPool } = await load('/model/decoding/decodeOffThread.ts');
  const { photoLikeJpeg } = await load('/test/benchPictures.ts');
  const bytes = new Uint8Array(await (await photoLikeJpeg(args.width, args.height)).arrayBuffer());
  const scale = 320 / Math.max(args.width, args.height);
  const tw = Math.round(args.width * scale);
  const th = Math.round(args.height * scale);
  const pool = new OffThreadDecoderPool(args.workers, { idleMs: 600_000, ...(args.coldAtOnce ? { coldAtOnce: args.coldAtOnce } : {}) });
  const decode = () => pool.decode(bytes, 'image/jpeg', tw, th, args.width * args.height);
  let failed = 0;
  if (args.warm) {
    const warmed = await Promise.all(Array.from({ length: args.workers }, decode));
    failed += warmed.filter((one) => !one).length;
  } else {
    const warmed = await Promise.all(Array.from({ length: Math.min(args.warmed ?? 0, args.workers) }, decode));
    failed += warmed.filter((one) => !one).length;
    // The rest started and loaded, as the open prestarts them while its file is read.
    pool.prestart(600_000);
  }
  await sleep(1500);
  const firstMs: number[] = [];
  const restMs: number[] = [];
  let next = 0;
  const t0 = performance.now();
  await Promise.all(
    Array.from({ length: args.workers }, async () => {
      let first = true;
      while (next < args.photos) {
        next++;
        const start = performance.now();
        const decoded = await decode();
        (first ? firstMs : restMs).push(performance.now() - start);
        first = false;
        if (!decoded) failed++;
        else decoded.bitmap?.close();
      }
    }),
  );
  const wallMs = performance.now() - t0;
  pool.stop();
  return { jpegBytes: bytes.length, wallMs, firstMs, restMs, failed };
}
