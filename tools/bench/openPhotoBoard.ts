// The memory benchmark's page side, one self-contained function (it travels
// as its source to Chromium and WebKitGTK): opens a board of large photos
// through the board session, keeps it open, and answers the times of its
// phases so the caller can read the web process's memory at each.

/** Arguments of openPhotoBoard. */
export interface OpenPhotoBoardArgs {
  photos: number;
  width: number;
  height: number;
  /** Thumbnails decoded alone and kept before the open; photos when left out. */
  aloneThumbnails?: number;
  /** JPEG quality, 0.92 when left out. */
  quality?: number;
}

/** What openPhotoBoard answers; times are epoch milliseconds. */
export interface OpenPhotoBoardResult {
  fileBytes: number;
  thumbnails: number;
  thumbnailPixels: number;
  openMs: number;
  /** Before the thumbnails alone are decoded, and once they are held. */
  thumbsAt: number;
  thumbsHeldAt: number;
  /** Before the open: the photo is made, the board text not yet. */
  startAt: number;
  /** When the board's text was made, before the session read it. */
  textAt: number;
  /** The open finished. */
  openedAt: number;
  /** After a settling pause with the board still open. */
  settledAt: number;
  hasImageDecoder: boolean;
}

/** Opens a board of copies of one photo-like JPEG and keeps it open. */
export async function openPhotoBoard(args: OpenPhotoBoardArgs): Promise<OpenPhotoBoardResult> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { BoardSession } = await load('/model/BoardSession.ts');
  const { serializeScene } = await load('/model/board-file/sceneFile.ts');
  const { SESSION_DECODERS } = await load('/model/caches/BitmapCache.ts');
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const epoch = () => performance.timeOrigin + performance.now();

  const { photoLikeJpeg } = await load('/test/benchPictures.ts');
  const bytes = new Uint8Array(await (await photoLikeJpeg(args.width, args.height, args.quality ?? 0.92)).arrayBuffer());
  const doc = new BoardDocument();
  for (let i = 0; i < args.photos; i++) {
    const item = new BoardItem('image');
    item.name = `photo-${i}.jpg`;
    item.originalData = bytes;
    item.center = { x: (i % 32) * 700, y: Math.floor(i / 32) * 600 };
    item.size = { width: 640, height: (640 * args.height) / args.width };
    doc.items.push(item);
  }
  await sleep(1500);
  // First the thumbnails alone, decoded from one copy of the bytes and kept,
  // so what each keeps is not hidden by the open's garbage.
  const thumbsAt = epoch();
  const kept: { close(): void }[] = [];
  for (let i = 0; i < (args.aloneThumbnails ?? args.photos); i++) kept.push(await SESSION_DECODERS.thumbnail(bytes));
  await sleep(2000);
  const thumbsHeldAt = epoch();
  for (const thumb of kept) thumb.close();
  kept.length = 0;
  await sleep(1500);
  // Then as a real open: the board's text, then the session reads it.
  const startAt = epoch();
  let text: string | null = serializeScene(doc);
  const textAt = epoch();
  const session = new BoardSession();
  const t0 = performance.now();
  await session.loadText(text!);
  const openMs = performance.now() - t0;
  text = null;
  const openedAt = epoch();
  await sleep(3000);
  const settledAt = epoch();
  const stats = session.bitmaps.stats();
  (window as unknown as { keptSession: unknown }).keptSession = session;
  return {
    thumbsAt,
    thumbsHeldAt,
    fileBytes: bytes.length * args.photos,
    thumbnails: stats.thumbnails,
    thumbnailPixels: stats.thumbnailPixels,
    openMs,
    startAt,
    textAt,
    openedAt,
    settledAt,
    hasImageDecoder: typeof (globalThis as { ImageDecoder?: unknown }).ImageDecoder === 'function',
  };
}
