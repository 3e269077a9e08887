import { describe, expect, it, vi } from 'vitest';
import { buildPng, solidRgba } from '../../tools/fixtures/animatedSamples.ts';
import { frameSamples } from '../../tools/fixtures/frameSamples.ts';
import { FakeHostDialogs } from '../platform/FakeHostDialogs.ts';
import { FakeHostFiles } from '../platform/FakeHostFiles.ts';
import { HostFileService } from '../platform/HostFileService.ts';
import { concatBytes } from '../model/concatBytes.ts';
import { serializeSceneBytes } from '../model/board-file/sceneFileBytes.ts';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { HEIC_MESSAGE } from '../model/decoding/ImageDecodeError.ts';
import { serializeScene } from '../model/board-file/sceneFile.ts';
import { flowWorld, settle, type FlowWorld } from '../test/flowKit.ts';
import { yieldToPage } from '../model/yieldToPage.ts';
import { deferred } from '../test/cacheDoubles.ts';
import { FLOW_TEXT, saveFailureMessage } from './FileFlows.ts';

const PNG = new Uint8Array(buildPng(40, 30, solidRgba(40, 30, [200, 40, 40, 255])));
// The stand-in decoders read only the header, so a large picture needs no pixels.
function png(width: number, height: number): Uint8Array<ArrayBuffer> {
  const bytes = PNG.slice();
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return bytes;
}
const BROKEN_PNG = PNG.slice(0, 20);
const HEIC = Uint8Array.from([0, 0, 0, 24, ...new TextEncoder().encode('ftypheic'), 0, 0, 0, 0, ...new TextEncoder().encode('mif1heic')]);
const BOARD_CHANGED = 'The board changed while opening the file. Open it again to continue.';

/** A board file's text with pictures (name, bytes) and one note. */
function boardText(pictures: [string, Uint8Array][], options: { viewMode?: number; focusIndex?: number; grid?: boolean } = {}): string {
  const doc = new BoardDocument();
  for (const [name, bytes] of pictures) {
    const item = new BoardItem('image');
    item.name = name;
    item.originalData = bytes;
    doc.items.push(item);
  }
  doc.items.push(new BoardItem('note'));
  if (options.grid) doc.grid = { ...doc.grid, visible: true, style: 'dots' };
  const images = doc.items.filter((item) => item.kind === 'image');
  const focusCurrentID = options.focusIndex === undefined ? null : images[options.focusIndex].id;
  return serializeScene(doc, { viewMode: options.viewMode, focusCurrentID });
}

const texts = (world: FlowWorld) => world.toasts.map((toast) => (toast.kind === 'error' ? `error: ${toast.text}` : toast.text));
const names = (world: FlowWorld) => world.session.scene.items.map((item) => item.name);

/** A world whose board already holds a picture, saved at /boards/old.kolvex and then changed. */
async function worldWithChangedBoard(options: Parameters<typeof flowWorld>[0] = {}): Promise<FlowWorld> {
  const world = flowWorld(options);
  world.files.seedText('/boards/old.kolvex', boardText([['old.png', PNG]]));
  await world.controller.openScenePath('/boards/old.kolvex');
  world.view.userEdit();
  world.toasts.length = 0;
  return world;
}

describe('Open', () => {
  it('opens the board among the paths, then imports the other pictures at the view centre with a refit', async () => {
    const world = flowWorld();
    world.files.seedText('/b/trip.kolvex', boardText([['a.png', PNG]]));
    world.files.put('/p/x.png', png(4000, 3000));
    world.files.put('/p/y.png', PNG);
    const result = await world.controller.openPaths(['/p/x.png', '/b/trip.kolvex', '/p/y.png']);
    expect(result).toEqual({ ok: true, error: null });
    expect(texts(world)).toEqual(['Loaded trip.kolvex', 'Loaded 2 images']);
    expect(names(world)).toEqual(['a.png', '', 'x.png', 'y.png']);
    const scene = world.session.scene;
    expect(scene.fileURL).toBe('/b/trip.kolvex');
    // The import is the one edit since opening.
    expect([scene.dirty, world.view.history.undoStack.length]).toEqual([true, 1]);
    // Refit to the imported pictures: zoomed out to fit the 800 × 600 view less 80 px.
    const bounds = scene.bounds(scene.items.slice(2))!;
    expect(scene.camera.zoom).toBeCloseTo(Math.min(720 / bounds.width, 520 / bounds.height), 9);
    expect(scene.camera.zoom).toBeLessThan(0.2);
  });

  it('counts a second board file among the paths as a picture that could not be opened', async () => {
    const world = flowWorld();
    world.files.seedText('/b/one.kolvex', boardText([]));
    world.files.seedText('/b/two.kolvex', boardText([]));
    world.files.put('/p/y.png', PNG);
    const result = await world.controller.openPaths(['/b/one.kolvex', '/b/two.kolvex', '/p/y.png']);
    expect(result).toEqual({ ok: true, error: 'Could not open 1 file(s)' });
    expect(texts(world)).toEqual(['Loaded one.kolvex', 'Loaded 1 image', 'error: Could not open 1 image']);
  });

  // view mode, focus index, focus viewer present, then the mode and the focus calls
  it.each([
    ['focus mode at index 2 shows the third picture', 2, 2, true, 'focus', 2],
    ['focus mode without an index shows the first picture (ids do not survive a load)', 2, undefined, true, 'focus', 0],
    ['board mode switches to the board', 1, undefined, true, 'board', null],
    ['focus mode without a focus viewer stays on the board', 2, 2, false, 'board', null],
  ] as const)('%s', async (_name, viewMode, focusIndex, withFocus, mode, shownIndex) => {
    const world = flowWorld({ withFocus });
    world.mode.current = viewMode === 1 ? 'focus' : 'board';
    world.files.seedText('/b/f.kolvex', boardText([['p0', PNG], ['p1', PNG], ['p2', PNG]], { viewMode, focusIndex }));
    await world.controller.openScenePath('/b/f.kolvex');
    expect(world.mode.current).toBe(mode);
    const ids = world.session.scene.items.map((item) => item.id);
    if (shownIndex === null) {
      expect(world.focus.calls.filter((call) => call.startsWith('select'))).toEqual([]);
    } else {
      const reloaded = focusIndex === undefined ? null : ids[shownIndex];
      expect(world.focus.calls).toEqual(['clearCurrent', 'sceneDidChange', `reload ${reloaded}`, `select ${ids[shownIndex]}`]);
    }
  });

  it('keeps the window grid and lock, clears undo and redo, selection and frame resize, and starts playback over', async () => {
    const world = await worldWithChangedBoard({ withPlayback: true });
    world.guard.choice = 'save';
    const old = world.session.scene;
    old.grid = { ...old.grid, visible: true, style: 'lines', snap: true };
    world.controller.toggleBoardLock();
    world.view.frameResizeItemId = old.items[0].id;
    world.view.frameResizePending = {};
    world.playback.calls.length = 0;
    world.files.seedText('/b/new.kolvex', boardText([['n.png', PNG]], { grid: true }));
    expect(await world.controller.openScenePath('/b/new.kolvex')).toEqual({ ok: true, error: null });
    const scene = world.session.scene;
    expect(scene).not.toBe(old);
    expect(scene.grid).toEqual(old.grid);
    expect(world.controller.isLocked()).toBe(true);
    expect([world.view.canUndo(), world.view.canRedo(), scene.selection.size, scene.dirty]).toEqual([false, false, 0, false]);
    expect([world.view.frameResizeItemId, world.view.frameResizePending]).toEqual([null, null]);
    expect(world.playback.calls).toEqual(['stopAll', 'autoplayAll']);
    expect(world.platform.title).toBe('new');
    expect(world.lastToast()).toBe('Loaded new.kolvex');
  });

  it('shows one error line per picture that could not be decoded', async () => {
    const world = flowWorld();
    world.files.seedText('/b/t.kolvex', boardText([['ok.png', PNG], ['bad.png', BROKEN_PNG], ['photo.heic', HEIC]]));
    await world.controller.openScenePath('/b/t.kolvex');
    expect(world.toasts).toEqual([{ kind: 'error', text: 'Loaded t.kolvex\n“bad.png”: could not decode image\n“photo.heic”: HEIC' }]);
    expect(world.session.scene.items[2].originalData).toEqual(HEIC);
  });

  it('shows the progress of the open, picture by picture, and ends it before its own toast', async () => {
    const world = flowWorld();
    world.files.seedText('/b/trip.kolvex', boardText([['a.png', PNG], ['bad.png', BROKEN_PNG]]));
    await world.controller.openScenePath('/b/trip.kolvex');
    expect(world.progress).toEqual([
      'start Opening “trip.kolvex”…',
      'update Opening “trip.kolvex”… 0 of 2 pictures',
      'update Opening “trip.kolvex”… 1 of 2 pictures',
      'update Opening “trip.kolvex”… 2 of 2 pictures',
      'end after 0 toasts',
    ]);
    expect(world.toasts.map((t) => t.text.split('\n')[0])).toEqual(['Loaded trip.kolvex']);
  });

  it.each([
    ['a file that cannot be read', '/b/none.kolvex', 'none.kolvex'],
    ['a file that is no board', '/b/x.kolvex', 'x.kolvex'],
  ])('ends the progress of an open that fails on %s before its error', async (_name, path, name) => {
    const world = flowWorld();
    world.files.seedText('/b/x.kolvex', '{"format":');
    await world.controller.openScenePath(path);
    expect(world.progress).toEqual([`start Opening “${name}”…`, 'end after 0 toasts']);
    expect(world.toasts.map((t) => t.kind)).toEqual(['error']);
  });

  // what goes wrong, then the message after "Could not open scene: "
  it.each<[string, (world: FlowWorld) => void, string, string | RegExp]>([
    ['a missing file', () => undefined, '/b/none.kolvex', 'No such file: /b/none.kolvex'],
    ['a file that is no board', (w) => w.files.seedText('/b/x.kolvex', '{"format":'), '/b/x.kolvex', /./],
    ['a board without items', (w) => w.files.seedText('/b/x.kolvex', JSON.stringify({ ...JSON.parse(boardText([])), items: undefined })), '/b/x.kolvex', /items/],
  ])('keeps the old board on %s and reports it', async (_name, prepare, path, message) => {
    const world = await worldWithChangedBoard();
    const old = world.session.scene;
    prepare(world);
    const result = await world.controller.openScenePath(path);
    expect(result.ok).toBe(false);
    expect(result.error).toMatch(message);
    expect(world.session.scene).toBe(old);
    expect(old.dirty).toBe(true);
    expect(world.controller.lastError).toEqual({ title: 'Could not open scene', message: result.error });
    expect(world.files.lastError).toEqual({ title: 'Could not open scene', detail: result.error });
    expect(world.toasts).toEqual([{ kind: 'error', text: `Could not open scene: ${result.error}` }]);
  });

  it('keeps a board edited while the file was read', async () => {
    const world = await worldWithChangedBoard();
    const old = world.session.scene;
    world.files.seedText('/b/new.kolvex', boardText([['n.png', PNG]]));
    world.files.readGate.isClosed = true;
    const opening = world.controller.openScenePath('/b/new.kolvex');
    await settle();
    expect(world.files.readGate.waiting).toBe(1);
    world.view.userEdit();
    world.files.readGate.open();
    expect(await opening).toEqual({ ok: false, error: BOARD_CHANGED });
    expect(world.session.scene).toBe(old);
    expect(world.lastToast()).toBe(`Could not open scene: ${BOARD_CHANGED}`);
  });

  it('makes the thumbnail decoders ready while the file is still being read', async () => {
    const world = flowWorld();
    const prepared = vi.spyOn(world.session, 'prepareToOpen');
    world.files.seedText('/b/new.kolvex', boardText([['n.png', PNG]]));
    world.files.readGate.isClosed = true;
    const opening = world.controller.openScenePath('/b/new.kolvex');
    await settle();
    expect([world.files.readGate.waiting, prepared.mock.calls.length]).toEqual([1, 1]);
    world.files.readGate.open();
    expect(await opening).toEqual({ ok: true, error: null });
    expect(prepared).toHaveBeenCalledTimes(1);
  });

  it('shows the board before its pictures decode, and keeps an edit and a save made meanwhile', async () => {
    const world = await worldWithChangedBoard();
    const old = world.session.scene;
    const other = png(300, 200);
    world.files.seedText('/b/new.kolvex', boardText([['n.png', PNG], ['m.png', other]]));
    world.decodeGate.isClosed = true;
    const opening = world.controller.openScenePath('/b/new.kolvex');
    for (let i = 0; i < 50 && world.decodeGate.waiting < 2; i++) await settle();
    // The new board is open, clean and titled, its pictures still empty cards.
    const scene = world.session.scene;
    expect(scene).not.toBe(old);
    expect([scene.fileURL, scene.dirty, world.platform.title]).toEqual(['/b/new.kolvex', false, 'new']);
    expect(scene.items.filter((item) => world.session.bitmaps.hasThumbnail(item))).toEqual([]);
    world.view.userEdit();
    expect(await world.controller.save(false)).toBe(true);
    const saved = JSON.parse(world.files.text('/b/new.kolvex')!) as { items: { name: string; imageData?: string }[] };
    const bytesOf = (name: string) => saved.items.find((item) => item.name === name)?.imageData;
    expect([bytesOf('n.png'), bytesOf('m.png')]).toEqual([Buffer.from(PNG).toString('base64'), Buffer.from(other).toString('base64')]);
    world.decodeGate.open();
    expect(await opening).toEqual({ ok: true, error: null });
    expect(world.session.scene).toBe(scene);
    expect(scene.items.filter((item) => world.session.bitmaps.hasThumbnail(item)).map((item) => item.name)).toEqual(['n.png', 'm.png']);
    expect(world.lastToast()).toBe('Loaded new.kolvex');
  });

  it('drops a board replaced by another open before its pictures came, and says nothing of it', async () => {
    const world = flowWorld();
    world.files.seedText('/b/first.kolvex', boardText([['f.png', PNG]]));
    world.files.seedText('/b/second.kolvex', boardText([['s.png', PNG]]));
    world.decodeGate.isClosed = true;
    const first = world.controller.openScenePath('/b/first.kolvex');
    for (let i = 0; i < 50 && world.decodeGate.waiting < 1; i++) await settle();
    const firstScene = world.session.scene;
    const second = world.controller.openScenePath('/b/second.kolvex');
    for (let i = 0; i < 50 && world.session.scene === firstScene; i++) await settle();
    expect(world.session.scene.items.map((item) => item.name)).toEqual(['s.png', '']);
    // The first board's decode under way ends after it was replaced.
    world.decodeGate.open();
    expect(await first).toEqual({ ok: true, error: null });
    expect(await second).toEqual({ ok: true, error: null });
    expect(world.session.scene.items.map((item) => item.name)).toEqual(['s.png', '']);
    expect(world.session.bitmaps.hasThumbnail(firstScene.items[0])).toBe(false);
    expect(world.session.bitmaps.stats().thumbnails).toBe(1);
    expect(world.toasts.map((t) => t.text)).toEqual(['Loaded second.kolvex']);
  });

  it('opens nothing when the close guard refuses, and reads nothing', async () => {
    const world = await worldWithChangedBoard();
    world.guard.choice = 'cancel';
    const old = world.session.scene;
    expect(await world.controller.openScenePath('/b/none.kolvex')).toEqual({ ok: false, error: null });
    expect([world.session.scene, world.toasts.length, world.controller.lastError]).toEqual([old, 0, null]);
  });

  it('keeps a board given up with "Don\'t Save" changed when the Open then fails', async () => {
    const world = await worldWithChangedBoard();
    world.guard.choice = 'discard';
    await world.controller.openScenePath('/b/none.kolvex');
    expect(world.session.scene.dirty).toBe(true);
  });

  it.each([
    ['Open', 'open', 'Could not open scene'],
    ['Add Images', 'loadImages', 'Could not add images'],
  ] as const)('reports a failing %s dialog instead of leaving its rejection unhandled', async (_name, command, title) => {
    const world = flowWorld();
    world.files.failOpenDialog = 'dialog unavailable';
    world.controller.execute(command);
    await settle();
    expect(world.controller.lastError).toEqual({ title, message: 'dialog unavailable' });
    expect(world.lastToast()).toBe(`${title}: dialog unavailable`);
  });

  it.each([
    ['Open', 'open', ['/p/a.png'], 'Loaded 1 image'],
    ['Add Images', 'loadImages', ['/p/a.png'], 'Loaded 1 image'],
    ['a cancelled Open', 'open', null, undefined],
  ] as const)('runs %s from its command', async (_name, command, answer, toast) => {
    const world = flowWorld();
    world.files.put('/p/a.png', PNG);
    world.files.nextOpenPaths = answer === null ? null : [...answer];
    world.controller.execute(command);
    await settle();
    expect(world.lastToast()).toBe(toast);
  });
});

/** Two imports of one picture each, the first held at its decode. */
async function twoImportsHeld() {
  const world = flowWorld();
  world.files.put('/p/a.png', PNG);
  world.files.put('/p/b.png', PNG);
  world.decodeGate.isClosed = true;
  const first = world.controller.importPathsAt(['/p/a.png'], { x: 0, y: 0 });
  const second = world.controller.importPathsAt(['/p/b.png'], { x: 0, y: 0 });
  await settle();
  return { world, first, second };
}

describe('importing pictures', () => {
  // files (name, bytes or null for a path that is no picture), then the toasts
  it.each<[string, [string, Uint8Array][], string[]]>([
    ['one HEIC file shows only the HEIC message', [['a.heic', HEIC]], [`error: ${HEIC_MESSAGE}`]],
    ['two HEIC of three show the count before the message', [['a.heic', HEIC], ['b.png', PNG], ['c.HEIF', HEIC]], ['Loaded 1 image', `error: Could not open 2 images. ${HEIC_MESSAGE}`]],
    ['a HEIC photo under another picture name is refused in the same words', [['d.jpg', HEIC]], [`error: ${HEIC_MESSAGE}`]],
    ['an unreadable picture and a text file are counted', [['x.png', BROKEN_PNG], ['notes.txt', PNG], ['ok.png', PNG]], ['Loaded 1 image', 'error: Could not open 2 images']],
    ['a board file is no picture', [['b.kolvex', new TextEncoder().encode(boardText([]))]], ['error: Could not open 1 image']],
  ])('%s', async (_name, pictures, expected) => {
    const world = flowWorld();
    for (const [name, bytes] of pictures) world.files.put(`/p/${name}`, bytes);
    await world.controller.importPathsAt(pictures.map(([name]) => `/p/${name}`), { x: 10, y: 20 });
    expect(texts(world)).toEqual(expected);
  });

  it('imports the pictures of a folder one level deep and skips the rest without an error', async () => {
    const world = flowWorld();
    world.files.directories.set('/f', [
      { name: 'a.png', path: '/f/a.png', isDirectory: false },
      { name: 'readme.txt', path: '/f/readme.txt', isDirectory: false },
      { name: 'inner', path: '/f/inner', isDirectory: true },
      { name: 'b.png', path: '/f/b.png', isDirectory: false },
    ]);
    world.files.directories.set('/f/inner', [{ name: 'c.png', path: '/f/inner/c.png', isDirectory: false }]);
    for (const path of ['/f/a.png', '/f/b.png', '/f/inner/c.png']) world.files.put(path, PNG);
    expect(await world.controller.loadPaths(['/f'])).toEqual({ ok: true, error: null });
    expect(names(world)).toEqual(['a.png', 'b.png']);
    expect(texts(world)).toEqual(['Loaded 2 images']);
  });

  it('places the pictures at their pixel size about the point as one undo step, selected', async () => {
    const world = flowWorld();
    world.session.scene.items.push(new BoardItem('note'));
    world.files.put('/p/wide.png', png(900, 100));
    world.files.put('/p/tall.png', png(50, 700));
    await world.controller.importPathsAt(['/p/wide.png', '/p/tall.png'], { x: 1000, y: -500 });
    const [, wide, tall] = world.session.scene.items;
    expect([wide.size, tall.size]).toEqual([
      { width: 900, height: 100 },
      { width: 50, height: 700 },
    ]);
    const bounds = world.session.scene.bounds([wide, tall])!;
    expect(bounds.x + bounds.width / 2).toBeCloseTo(1000, 6);
    expect(bounds.y + bounds.height / 2).toBeCloseTo(-500, 6);
    expect([...world.session.scene.selection]).toEqual([wide.id, tall.id]);
    expect(world.view.history.undoStack.length).toBe(1);
    // A point given: no refit.
    expect(world.session.scene.camera).toEqual({ center: { x: 0, y: 0 }, zoom: 1 });
  });

  // camera zoom, picture size, then the zoom afterwards
  it.each([
    ['never zooms in', 0.5, 40, 0.5],
    ['zooms out to fit', 1, 4000, 720 / 4000],
    ['zooms out no further than 0.02', 1, 100000, 0.02],
  ])('a refit %s', async (_name, zoom, side, expectedZoom) => {
    const world = flowWorld();
    world.session.scene.camera = { center: { x: 0, y: 0 }, zoom };
    world.files.put('/p/a.png', png(side, 10));
    world.view.cssWidth = 800;
    world.view.cssHeight = 10000;
    await world.controller.loadPaths(['/p/a.png']);
    const camera = world.session.scene.camera;
    expect(camera.zoom).toBeCloseTo(expectedZoom, 6);
    const item = world.session.scene.items[0];
    expect([camera.center.x, camera.center.y]).toEqual([item.center.x, item.center.y]);
  });

  it('refuses while the board is locked', async () => {
    const world = flowWorld();
    world.controller.toggleBoardLock();
    world.files.put('/p/a.png', PNG);
    expect(await world.controller.loadPaths(['/p/a.png'])).toEqual({ ok: false, error: 'Board is locked' });
    expect(await world.controller.importFilesAt([new File([PNG], 'a.png', { type: 'image/png' })], { x: 0, y: 0 })).toEqual({ added: 0, failed: 0 });
    expect(texts(world)).toEqual(['Board locked', 'Board is locked', 'Board is locked']);
    expect(world.session.scene.items).toEqual([]);
  });

  it('shows the progress of an import picture by picture, ends it before its own toast, and gives the page a turn between pictures', async () => {
    const world = flowWorld();
    const turns: boolean[] = [];
    let turned = false;
    const source = (name: string, bytes: Uint8Array) => ({
      name,
      read: async () => {
        turns.push(turned);
        turned = false;
        // A message queued now is answered only if the import yields before the next picture.
        void yieldToPage().then(() => (turned = true));
        return bytes;
      },
    });
    const result = await world.controller.addImageSources([source('a.png', PNG), source('bad.png', BROKEN_PNG), source('c.png', PNG)], { x: 0, y: 0 }, {
      refit: false,
      failed: 0,
    });
    expect(result).toEqual({ added: 2, failed: 1 });
    expect(world.progress).toEqual([
      'start Adding 3 pictures… 0 of 3',
      'update Adding 3 pictures… 1 of 3',
      'update Adding 3 pictures… 2 of 3',
      'update Adding 3 pictures… 3 of 3',
      'end after 0 toasts',
    ]);
    expect(texts(world)).toEqual(['Loaded 2 images', 'error: Could not open 1 image']);
    expect(turns).toEqual([false, true, true]);
  });

  it('reads the first picture alone, places it before any other, and reads the others side by side meanwhile', async () => {
    const world = flowWorld({ decodeWorkers: 3 });
    const reads: string[] = [];
    const firstBytes = deferred<Uint8Array>();
    const secondBytes = deferred<Uint8Array>();
    const source = (name: string, bytes: () => Promise<Uint8Array>) => ({
      name,
      read: () => {
        reads.push(name);
        return bytes();
      },
    });
    const importing = world.controller.addImageSources(
      [source('a.png', () => firstBytes.promise), source('b.png', () => secondBytes.promise), source('c.png', async () => PNG)],
      { x: 0, y: 0 },
      { refit: false, failed: 0 },
    );
    for (let t = 0; t < 20; t++) await yieldToPage();
    expect(reads).toEqual(['a.png']);
    firstBytes.resolve(PNG);
    for (let t = 0; t < 200 && reads.length < 3; t++) await yieldToPage();
    // The third is read while the second's read is still under way.
    expect(reads).toEqual(['a.png', 'b.png', 'c.png']);
    for (let t = 0; t < 200 && names(world).length < 2; t++) await yieldToPage();
    expect(names(world)).toEqual(['a.png', 'c.png']);
    secondBytes.resolve(PNG);
    expect(await importing).toEqual({ added: 3, failed: 0 });
  });

  it('places no other picture before the first, even one read sooner', async () => {
    const world = flowWorld({ decodeWorkers: 3 });
    const decodes = world.session.bitmaps as unknown as { decoders: { thumbnail(bytes: Uint8Array): Promise<unknown> } };
    const thumbnail = decodes.decoders.thumbnail;
    const firstDecode = deferred<void>();
    let calls = 0;
    decodes.decoders = {
      ...decodes.decoders,
      thumbnail: async (bytes) => {
        if (calls++ === 0) await firstDecode.promise;
        return thumbnail(bytes);
      },
    };
    const importing = world.controller.addImageSources(
      ['a.png', 'b.png', 'c.png'].map((name) => ({ name, read: async () => PNG })),
      { x: 0, y: 0 },
      { refit: false, failed: 0 },
    );
    for (let t = 0; t < 50; t++) await yieldToPage();
    expect(calls).toBe(1);
    expect(names(world)).toEqual([]);
    firstDecode.resolve();
    expect(await importing).toEqual({ added: 3, failed: 0 });
    expect(names(world)[0]).toBe('a.png');
  });

  it('reads them all side by side where the engine decodes at a reduced scale', async () => {
    vi.stubGlobal('ImageDecoder', function ImageDecoder() {});
    try {
      const world = flowWorld({ decodeWorkers: 3 });
      const reads: string[] = [];
      const firstBytes = deferred<Uint8Array>();
      const importing = world.controller.addImageSources(
        ['a.png', 'b.png', 'c.png'].map((name, i) => ({
          name,
          read: () => {
            reads.push(name);
            return i === 0 ? firstBytes.promise : Promise.resolve(PNG);
          },
        })),
        { x: 0, y: 0 },
        { refit: false, failed: 0 },
      );
      for (let t = 0; t < 200 && reads.length < 3; t++) await yieldToPage();
      expect(reads).toEqual(['a.png', 'b.png', 'c.png']);
      firstBytes.resolve(PNG);
      expect(await importing).toEqual({ added: 3, failed: 0 });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('goes on with the others when the first picture fails', async () => {
    const world = flowWorld();
    const result = await world.controller.addImageSources(
      [{ name: 'bad.png', read: async () => BROKEN_PNG }, { name: 'b.png', read: async () => PNG }, { name: 'c.png', read: async () => PNG }],
      { x: 0, y: 0 },
      { refit: false, failed: 0 },
    );
    expect(result).toEqual({ added: 2, failed: 1 });
  });

  it('names dropped files by their names and pasted ones "Pasted image", and counts files that are no pictures', async () => {
    const world = flowWorld({ withFocus: true, withPlayback: true });
    world.mode.current = 'focus';
    const files = [
      new File([PNG], 'drop.png', { type: 'image/png' }),
      new File([PNG], '', { type: 'image/png' }),
      new File([PNG], 'clip', { type: 'image/png' }),
      new File(['{}'], 'b.kolvex', { type: 'application/json' }),
    ];
    expect(await world.controller.importFilesAt(files, { x: 0, y: 0 })).toEqual({ added: 3, failed: 1 });
    expect(names(world)).toEqual(['drop.png', 'Pasted image', 'clip']);
    await world.controller.importFilesAt([new File([PNG], 'screen.png', { type: 'image/png' })], { x: 0, y: 0 }, true);
    expect(names(world).at(-1)).toBe('Pasted image');
    // In focus mode the last picture is shown.
    expect(world.focus.calls.at(-1)).toBe(`select ${world.session.scene.items.at(-1)!.id}`);
  });

  it('leaves a board edited during an import changed after a save made meanwhile', async () => {
    const world = flowWorld();
    world.files.seedText('/b/t.kolvex', boardText([['old.png', PNG]]));
    await world.controller.openScenePath('/b/t.kolvex');
    world.files.put('/p/a.png', PNG);
    world.files.put('/p/b.png', PNG);
    world.decodeGate.isClosed = true;
    const importing = world.controller.importPathsAt(['/p/a.png', '/p/b.png'], { x: 0, y: 0 });
    await settle();
    world.decodeGate.releaseOne();
    await settle();
    expect(names(world)).toEqual(['old.png', '', 'a.png']);
    // The user's edit takes the import's open step with it.
    world.view.userEdit();
    expect(await world.controller.save(false)).toBe(true);
    expect(world.session.scene.dirty).toBe(false);
    world.decodeGate.open();
    expect(await importing).toEqual({ ok: true, error: null });
    expect(names(world)).toEqual(['old.png', '', 'a.png', 'b.png']);
    expect(world.session.scene.dirty).toBe(true);
    expect(world.platform.title).toBe('t*');
  });

  it('lets an Open wait for a running import before it asks, so the import ends on its own board', async () => {
    const world = flowWorld();
    world.files.put('/p/a.png', PNG);
    world.files.put('/p/b.png', PNG);
    world.files.seedText('/b/new.kolvex', boardText([['n.png', PNG]]));
    world.decodeGate.isClosed = true;
    const first = world.session.scene;
    const importing = world.controller.importPathsAt(['/p/a.png', '/p/b.png'], { x: 0, y: 0 });
    await settle();
    const opening = world.controller.openScenePath('/b/new.kolvex');
    await settle();
    expect(world.guard.asked).toBe(0);
    world.decodeGate.open();
    expect(await importing).toEqual({ ok: true, error: null });
    expect(await opening).toEqual({ ok: true, error: null });
    expect(world.guard.asked).toBe(1);
    expect(first.items.map((item) => item.name)).toEqual(['a.png', 'b.png']);
    const opened = world.session.scene;
    expect([names(world), opened.dirty, opened.editRevision, world.view.history.undoStack.length]).toEqual([['n.png', ''], false, 0, 0]);
  });

  it('stops an import whose board was replaced meanwhile, leaving the new board untouched', async () => {
    const world = flowWorld();
    for (const name of ['a', 'b', 'c']) world.files.put(`/p/${name}.png`, PNG);
    world.decodeGate.isClosed = true;
    const importing = world.controller.importPathsAt(['/p/a.png', '/p/b.png', '/p/c.png'], { x: 0, y: 0 });
    await settle();
    world.decodeGate.releaseOne();
    await settle();
    // Replaced outside Open, as the automation interface's reset does.
    const scene = new BoardDocument();
    world.session.scene = scene;
    world.decodeGate.open();
    expect(await importing).toEqual({ ok: false, error: 'Could not open 2 file(s)' });
    expect([names(world), scene.dirty, scene.editRevision, scene.selection.size, world.view.history.undoStack.length]).toEqual([[], false, 0, 0, 0]);
    expect(world.lastToast()).toBe(`Could not open 2 images. ${FLOW_TEXT.boardChangedDuringImport}`);
  });

  it('fails an import that waited for another one when the board was replaced meanwhile', async () => {
    const { world, first, second } = await twoImportsHeld();
    // Replaced as a reset replaces it: a new board and no history.
    const old = world.session.scene;
    world.session.scene = new BoardDocument();
    world.view.clearHistory();
    world.decodeGate.open();
    expect(await Promise.all([first, second])).toEqual([
      { ok: false, error: 'Could not open 1 file(s)' },
      { ok: false, error: 'Could not open 1 file(s)' },
    ]);
    // No undo step was left open on the new board either.
    expect([old.items.length, names(world), world.view.history.pendingUndo]).toEqual([0, [], null]);
  });

  it('starts playback of the animated pictures it added', async () => {
    const world = flowWorld({ withPlayback: true });
    const [, gif] = frameSamples()[0];
    world.files.put('/p/anim.gif', gif);
    world.files.put('/p/still.png', PNG);
    await world.controller.importPathsAt(['/p/anim.gif', '/p/still.png'], { x: 0, y: 0 });
    expect(world.playback.calls).toEqual(['autoplay anim.gif']);
    // An animation takes its frame size.
    expect(world.session.scene.items[0].size).toEqual(world.session.scene.items[0].imageSize());
  });

  it('runs imports one after another', async () => {
    const { world, first, second } = await twoImportsHeld();
    expect(world.decodeGate.waiting).toBe(1);
    world.decodeGate.open();
    await Promise.all([first, second]);
    expect(names(world)).toEqual(['a.png', 'b.png']);
    expect(world.view.history.undoStack.length).toBe(2);
  });
});

describe('paste', () => {
  const pngEntry = { types: ['text/plain', 'image/png'], getType: async () => new Blob([PNG], { type: 'image/png' }) };

  it('pastes the item clipboard even when the system clipboard holds a picture', async () => {
    const world = flowWorld({ withPlayback: true });
    world.session.scene.items.push(new BoardItem('note'));
    world.clipboard.entries = [pngEntry];
    world.view.copyItems(world.session.scene.items);
    world.controller.execute('paste');
    await settle();
    expect([world.session.scene.items.length, world.clipboard.reads]).toEqual([2, 0]);
    expect(world.playback.calls).toEqual(['autoplaySelection']);
  });

  it('imports each clipboard picture as "Pasted image" at the view centre', async () => {
    const world = flowWorld();
    world.session.scene.camera = { center: { x: 300, y: 50 }, zoom: 2 };
    world.clipboard.entries = [pngEntry, { types: ['text/plain'], getType: async () => new Blob(['x']) }, { types: ['image/png'], getType: () => Promise.reject(new Error('gone')) }];
    expect(await world.controller.pasteFromOsClipboard()).toBe(1);
    expect(names(world)).toEqual(['Pasted image']);
    expect(world.session.scene.items[0].center).toEqual({ x: 300, y: 50 });
  });

  it.each([
    ['an unreadable clipboard', 'denied', [], ['error: Could not read the clipboard: denied']],
    ['a clipboard without pictures', null, [{ types: ['text/plain'], getType: async () => new Blob(['x']) }], ['The clipboard holds no picture']],
  ] as const)('adds nothing from %s', async (_name, failure, entries, toasts) => {
    const world = flowWorld();
    world.clipboard.failure = failure;
    world.clipboard.entries = [...entries];
    expect(await world.controller.pasteFromOsClipboard()).toBe(0);
    expect(texts(world)).toEqual(toasts);
  });
});

describe('paste of other picture types and of copied files', () => {
  const JPEG = Uint8Array.from([0xff, 0xd8, 0xff, 0xe0]);

  it('takes the entry type the board reads, a JPEG alone too', async () => {
    const world = flowWorld();
    const asked: string[] = [];
    world.clipboard.entries = [
      { types: ['image/x-unknown', 'image/png'], getType: async (type: string) => (asked.push(type), new Blob([PNG], { type })) },
      { types: ['text/plain', 'image/jpeg'], getType: async (type: string) => (asked.push(type), new Blob([JPEG], { type })) },
    ];
    await world.controller.pasteFromOsClipboard();
    expect(asked).toEqual(['image/png', 'image/jpeg']);
  });

  it.each([
    // [files the host granted, toasts, names on the board]
    [['/copied/a.png', '/copied/notes.txt'], ['Loaded 1 image', 'error: Could not open 1 image'], ['a.png']],
    [[], ['The clipboard holds no picture'], []],
    [null, ['The clipboard holds no picture'], []],
  ] as const)('imports the copied files %j through their paths, else says the clipboard holds no picture', async (paths, toasts, onBoard) => {
    const world = flowWorld({ clipboardFiles: async () => paths });
    world.files.put('/copied/a.png', PNG);
    world.clipboard.entries = [{ types: ['text/uri-list'], getType: async () => new Blob(['file:///copied/a.png']) }];
    await world.controller.pasteFromOsClipboard();
    expect(texts(world)).toEqual(toasts);
    expect(names(world)).toEqual(onBoard);
  });
});

describe('paste through the host', () => {
  it('takes the picture the page reader left out from the host, after copied files', async () => {
    const asked: string[] = [];
    const world = flowWorld({
      clipboardFiles: async () => (asked.push('files'), []),
      clipboardPicture: async () => (asked.push('picture'), PNG),
    });
    world.clipboard.entries = [{ types: ['text/plain'], getType: async () => new Blob(['x']) }];
    expect(await world.controller.pasteFromOsClipboard()).toBe(1);
    expect([asked, names(world), texts(world)]).toEqual([['files', 'picture'], ['Pasted image'], ['Loaded 1 image']]);
  });
});

describe('Save', () => {
  it.each([
    ['a save', null, 'Saved'],
    ['a failing save', 'disk full', 'error'],
  ])('shows the progress of %s and ends it before its own toast', async (_name, failure, last) => {
    const world = flowWorld();
    world.session.scene.fileURL = '/b/trip.kolvex';
    world.files.failWrite = failure;
    world.view.userEdit();
    await world.controller.save(false);
    expect(world.progress).toEqual(['start Saving “trip.kolvex”…', 'end after 0 toasts']);
    expect(world.toasts.map((t) => (t.kind === 'error' ? 'error' : t.text))).toEqual([last]);
  });

  // board location, Save As, then the dialog's suggested name (null: no dialog)
  it.each([
    ['a board without a file suggests Untitled', null, false, 'Untitled.kolvex'],
    ['Save As suggests the stem of the file', 'C:\\x\\trip.kolvex', true, 'trip.kolvex'],
    ['a board with a file writes without a dialog', '/b/trip.kolvex', false, null],
  ] as const)('%s', async (_name, location, asNew, suggested) => {
    const world = flowWorld();
    world.session.scene.fileURL = location;
    world.files.nextSavePath = '/b/chosen';
    world.view.userEdit();
    expect(await world.controller.save(asNew)).toBe(true);
    expect(world.files.saveDialogs.map((dialog) => dialog.suggestedName)).toEqual(suggested === null ? [] : [suggested]);
    if (suggested !== null) expect(world.files.saveDialogs[0]).toMatchObject({ extension: 'kolvex', description: 'Kolvex board' });
    const path = suggested === null ? location : '/b/chosen.kolvex';
    expect(world.files.writes).toEqual([path]);
    expect([world.session.scene.fileURL, world.session.scene.dirty, world.lastToast()]).toEqual([path, false, 'Saved']);
  });

  it('writes what reads back as the same board, with the view mode and the shown picture', async () => {
    const world = flowWorld({ withFocus: true });
    world.files.seedText('/b/t.kolvex', boardText([['a', PNG], ['b', PNG]]));
    await world.controller.openScenePath('/b/t.kolvex');
    world.mode.current = 'focus';
    world.focus.currentID = world.session.scene.items[1].id;
    await world.controller.save(false);
    const record = JSON.parse(world.files.text('/b/t.kolvex')!);
    expect([record.viewMode, record.focusImageIndex, record.items.length]).toEqual([2, 1, 3]);
  });

  it('keeps the board changed when it was edited during the write', async () => {
    const world = flowWorld();
    world.session.scene.fileURL = '/b/t.kolvex';
    world.view.userEdit();
    world.files.writeGate.isClosed = true;
    const saving = world.controller.save(false);
    await settle();
    world.session.scene.items.push(new BoardItem('note'));
    world.view.userEdit();
    world.files.writeGate.open();
    expect(await saving).toBe(true);
    expect([world.session.scene.dirty, world.platform.title, world.lastToast()]).toEqual([true, 't*', 'Saved. Newer edits are still unsaved.']);
  });

  it('writes nothing when another board was opened while the save dialog was open', async () => {
    const world = flowWorld();
    world.files.nextSavePath = '/b/s';
    world.files.seedText('/b/other.kolvex', boardText([]));
    world.files.dialogGate.isClosed = true;
    const saving = world.controller.save(false);
    await settle();
    await world.controller.openScenePath('/b/other.kolvex');
    world.files.dialogGate.open();
    expect(await saving).toBe(false);
    expect(world.files.writes).toEqual([]);
  });

  it('records no location and shows nothing when the board was replaced during the write', async () => {
    const world = flowWorld();
    const old = world.session.scene;
    old.fileURL = '/b/t.kolvex';
    world.files.seedText('/b/other.kolvex', boardText([]));
    world.files.writeGate.isClosed = true;
    const saving = world.controller.save(true);
    world.files.nextSavePath = '/b/new';
    await settle();
    await world.controller.openScenePath('/b/other.kolvex');
    world.toasts.length = 0;
    world.files.writeGate.open();
    expect(await saving).toBe(false);
    expect([old.fileURL, world.files.writes, world.toasts]).toEqual(['/b/t.kolvex', ['/b/new.kolvex'], []]);
  });

  it('runs saves one after another: Save then Save As write in that order', async () => {
    const world = flowWorld();
    world.session.scene.fileURL = '/b/first.kolvex';
    world.files.nextSavePath = '/b/second';
    world.files.writeGate.isClosed = true;
    const save = world.controller.save(false);
    const saveAs = world.controller.save(true);
    await settle();
    expect(world.files.writeGate.waiting).toBe(1);
    world.files.writeGate.open();
    expect(await Promise.all([save, saveAs])).toEqual([true, true]);
    expect(world.files.writes).toEqual(['/b/first.kolvex', '/b/second.kolvex']);
  });

  // file present before, then the end of the message
  it.each([
    ['over an existing file', true, 'The file on disk was not changed.'],
    ['to a new file', false, 'Nothing was written.'],
  ])('keeps the board changed and its location when writing %s fails, and says so', async (_name, exists, outcome) => {
    const world = flowWorld();
    world.session.scene.fileURL = '/b/trip.kolvex';
    if (exists) world.files.seedText('/b/trip.kolvex', 'old text');
    world.view.userEdit();
    world.files.failWrite = 'No space left on device.';
    expect(await world.controller.save(false)).toBe(false);
    const message = `Could not save “trip.kolvex”: No space left on device. ${outcome}`;
    expect(world.controller.lastError).toEqual({ title: 'Save failed', message });
    expect(world.files.lastError).toEqual({ title: 'Save failed', detail: message });
    expect(world.toasts).toEqual([{ kind: 'error', text: `Save failed: ${message}` }]);
    expect([world.session.scene.fileURL, world.session.scene.dirty]).toEqual(['/b/trip.kolvex', true]);
    if (exists) expect(world.files.text('/b/trip.kolvex')).toBe('old text');
  });

  it('reports a failing serialisation as nothing written, and a later save still runs', async () => {
    let failures = 1;
    const world = flowWorld({
      steps: {
        serializeBoard: async () => {
          if (failures-- > 0) throw new Error('Out of memory');
          return [new TextEncoder().encode('{}')];
        },
      },
    });
    world.session.scene.fileURL = '/b/t.kolvex';
    expect(await world.controller.save(false)).toBe(false);
    expect(world.controller.lastError?.message).toBe(saveFailureMessage('/b/t.kolvex', 'Out of memory', false));
    expect(await world.controller.save(false)).toBe(true);
  });

  it('gives each saveToPath its own path, even when they overlap', async () => {
    const world = flowWorld();
    world.files.nextSavePath = '/b/dialog';
    world.files.writeGate.isClosed = true;
    const a = world.controller.saveToPath('/b/a.kolvex');
    world.session.scene.items.push(new BoardItem('note'));
    const b = world.controller.saveToPath('/b/b.kolvex');
    world.files.writeGate.open();
    expect(await Promise.all([a, b])).toEqual([true, true]);
    expect([world.files.writes, world.files.saveDialogs.length, world.files.nextSavePath]).toEqual([['/b/a.kolvex', '/b/b.kolvex'], 0, '/b/dialog']);
    expect(world.session.scene.fileURL).toBe('/b/b.kolvex');
  });

  it('refuses saveToPath on the browser file service', async () => {
    const world = flowWorld();
    world.controller.files = { ...world.files, native: false, writeBytes: world.files.writeBytes.bind(world.files) } as unknown as typeof world.files;
    await expect(world.controller.saveToPath('/b/a.kolvex')).rejects.toThrow('saveToPath needs the test file service');
  });

  it('saves from its commands', async () => {
    const world = flowWorld();
    world.files.nextSavePath = '/b/cmd';
    world.controller.execute('saveAs');
    await settle();
    expect(world.files.writes).toEqual(['/b/cmd.kolvex']);
  });
});

describe('Save and Open on the host file service', () => {
  function hostWorld() {
    const world = flowWorld();
    const dialogs = new FakeHostDialogs();
    const disk = new FakeHostFiles();
    world.controller.files = new HostFileService({ dialogs, files: disk, showMessage: (text, options) => dialogs.message(text, options) });
    return { world, dialogs, disk };
  }

  it('saves to a path the host granted and opens it again', async () => {
    const { world, dialogs, disk } = hostWorld();
    disk.grantFolder('/home/u');
    world.session.scene.items.push(new BoardItem('note'));
    expect(await world.controller.saveToPath('/home/u/new.kolvex')).toBe(true);
    expect(disk.files.get('/home/u/new.kolvex')).toEqual(concatBytes(serializeSceneBytes(world.session.scene, { viewMode: 1 })));
    disk.grantFile('/home/u/new.kolvex');
    expect(await world.controller.openScenePath('/home/u/new.kolvex')).toEqual({ ok: true, error: null });
    expect(names(world)).toEqual(['']);
    expect(dialogs.calls).toEqual([]);
  });

  it('reports a path the host refuses as nothing written, in the message dialog too', async () => {
    const { world, dialogs, disk } = hostWorld();
    world.view.userEdit();
    expect(await world.controller.saveToPath('/etc/board.kolvex')).toBe(false);
    const message = 'Could not save “board.kolvex”: Access to “/etc/board.kolvex” is not allowed: only files and folders chosen in a dialog can be used. Nothing was written.';
    expect(world.controller.lastError).toEqual({ title: 'Save failed', message });
    expect(dialogs.calls).toEqual([{ dialog: 'message', text: message, options: { title: 'Save failed', kind: 'error' } }]);
    expect([disk.files.size, world.session.scene.dirty, world.session.scene.fileURL]).toEqual([0, true, null]);
  });
});
