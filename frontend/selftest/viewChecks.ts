import type { CheckContext, SelfTestCheck } from './runChecks.ts';
import { api, sessionFor, type BoardDocumentLike, type BoardItemLike, type BoardSessionLike, type Ctor, type PointLike } from './selftestApi.ts';
import { expect, fetchSampleText, key, near, pointer, viewCanvas, wheel, type Modifiers } from './selftestSteps.ts';

// Checks 18 to 32: the board view, the focus viewer, the note editor, the
// context menu and the drawing speed. Each builds its own session and views
// and removes them when it ends.

interface BoardViewLike {
  canvas?: HTMLCanvasElement;
  panGesture: string | null;
  boardLocked: boolean;
  resize(): void;
  drawNow(): void;
  dispose(): void;
  boardPoint(p: PointLike): PointLike;
  screenPoint(p: PointLike): PointLike;
  undo(): void;
  redo(): void;
  canUndo(): boolean;
  flipBoard(): void;
  fitBoard(): void;
  gizmoVisible(): boolean;
  greenHandleScreenPoint(): PointLike | null;
  handleScreenPoint(k: number): PointLike | null;
  knobScreenPoint(k: number): PointLike | null;
  beginFrameResize(): boolean;
  frameResizeHandleScreenPoint(k: number): PointLike | null;
  frameConfirmBar(): unknown;
  beginNoteEditing(id: string, isNew: boolean): boolean;
  commitNoteEditing(): void;
}

interface FocusStatus {
  id: string | null;
  zoom: number;
  rotation: number;
  pan: PointLike;
}

interface FocusViewerLike {
  setActive(on: boolean): void;
  focusStatus(): FocusStatus;
  dispose(): void;
}

interface NoteEditorLike {
  root: HTMLElement;
  updateToolbar(): void;
  destroy(): void;
}

type BoardViewCtor = Ctor<BoardViewLike, [{ canvas: HTMLCanvasElement; session: BoardSessionLike }]>;

async function boardView(ctx: CheckContext, session: BoardSessionLike, canvas: HTMLCanvasElement): Promise<BoardViewLike> {
  const BoardView = await api<BoardViewCtor>('BoardView');
  ctx.throwIfAbandoned();
  const view = new BoardView({ canvas, session });
  ctx.defer(() => view.dispose());
  view.resize();
  return view;
}

async function loadSample(ctx: CheckContext, session: BoardSessionLike, name: string) {
  const loaded = await session.loadText(await fetchSampleText(ctx, `scenes/${name}.kolvex`));
  ctx.throwIfAbandoned();
  return loaded;
}

/** A board of picture cards without bytes, the first one selected, grid hidden. */
async function cardBoard(
  cards: { x: number; y: number; w: number; h: number; kind?: 'image' | 'note' }[],
): Promise<{ board: BoardDocumentLike; items: BoardItemLike[] }> {
  const BoardDocument = await api<Ctor<BoardDocumentLike>>('BoardDocument');
  const BoardItem = await api<Ctor<BoardItemLike, ['image' | 'note']>>('BoardItem');
  const board = new BoardDocument();
  board.grid.visible = false;
  const items = cards.map((c, i) => {
    const item = new BoardItem(c.kind ?? 'image');
    item.center = { x: c.x, y: c.y };
    item.size = { width: c.w, height: c.h };
    item.name = `card ${i + 1}`;
    return item;
  });
  board.items.push(...items);
  if (items[0]) board.selection.add(items[0].id);
  return { board, items };
}

/** A board of cards in a board view at the window's top-left. */
async function cardView(ctx: CheckContext, cards: Parameters<typeof cardBoard>[0]) {
  const { board, items } = await cardBoard(cards);
  const session = await sessionFor(ctx);
  session.scene = board;
  const canvas = viewCanvas(ctx, true);
  const view = await boardView(ctx, session, canvas);
  view.drawNow();
  return { session, canvas, view, board, items };
}

type Drag = Modifiers & { button?: number; buttons?: number; pointerId?: number };

/** Press at from, move through the points; the release is left to the caller. */
function press(target: Element, from: PointLike, through: PointLike[], extra: Drag = {}): void {
  pointer(target, 'pointerdown', from.x, from.y, extra);
  for (const p of through) pointer(target, 'pointermove', p.x, p.y, extra);
}

function release(target: Element, at: PointLike, extra: Drag = {}): void {
  pointer(target, 'pointerup', at.x, at.y, { ...extra, buttons: 0 });
}

function drag(target: Element, from: PointLike, to: PointLike, extra: Drag = {}): void {
  press(target, from, [{ x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 }, to], extra);
  release(target, to, extra);
}

function click(target: Element, at: PointLike, extra: Drag = {}): void {
  pointer(target, 'pointerdown', at.x, at.y, extra);
  release(target, at, extra);
}

function hover(target: Element, at: PointLike, extra: Drag = {}): void {
  pointer(target, 'pointermove', at.x, at.y, { ...extra, buttons: 0 });
}

// Read through a function so one assertion's narrowing does not leak into the next.
const count = (set: Set<string>): number => set.size;

const add = (p: PointLike, dx: number, dy: number): PointLike => ({ x: p.x + dx, y: p.y + dy });

function isSnapped(angle: number): boolean {
  const step = Math.PI / 4;
  return Math.abs(angle / step - Math.round(angle / step)) * step <= 1e-9;
}

function required<T>(value: T | null | undefined, message: string): T {
  if (value === null || value === undefined) throw new Error(message);
  return value;
}

function cursorOf(element: HTMLElement): string {
  return element.style.cursor || getComputedStyle(element).cursor;
}

const isPictureCursor = (cursor: string): boolean => cursor.startsWith('url(');

function expectCursor(element: HTMLElement, label: string, expected: string): void {
  const actual = cursorOf(element);
  if (actual !== expected) throw new Error(`${label}: expected cursor ${expected}, got ${actual}`);
}

function expectPictureCursor(element: HTMLElement, label: string): string {
  const actual = cursorOf(element);
  if (!isPictureCursor(actual)) throw new Error(`${label}: expected a custom cursor, got ${actual}`);
  return actual;
}

function shown(element: Element | null): boolean {
  if (!element || !element.isConnected) return false;
  const style = getComputedStyle(element);
  const rect = element.getBoundingClientRect();
  return style.display !== 'none' && style.visibility !== 'hidden' && rect.width > 0 && rect.height > 0;
}

/** Waits a little (menus open and close after short delays) until the condition holds. */
async function settle(ctx: CheckContext, condition: () => boolean, limitMs = 800): Promise<boolean> {
  const end = performance.now() + limitMs;
  while (!condition()) {
    if (performance.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
    ctx.throwIfAbandoned();
  }
  return true;
}

// Presses on the same spot within 400 ms count as a double click, which
// would change what the next press does; checks wait this long between them.
const DOUBLE_CLICK_GAP_MS = 450;

async function pause(ctx: CheckContext, ms = DOUBLE_CLICK_GAP_MS): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, ms));
  ctx.throwIfAbandoned();
}

function releaseKeys(ctx: CheckContext, ...names: string[]): void {
  ctx.defer(() => {
    for (const name of names) key('keyup', name);
  });
}

interface FixtureExpectation {
  name: string;
  items: number;
  zoom: number;
  thumbnails: number;
}

const FIXTURES: FixtureExpectation[] = [
  { name: 'basic', items: 3, zoom: 0.8, thumbnails: 3 },
  { name: 'transforms', items: 4, zoom: 0.5, thumbnails: 4 },
  { name: 'empty', items: 0, zoom: 1, thumbnails: 0 },
  { name: 'hostile-names', items: 5, zoom: 1, thumbnails: 5 },
];

export const VIEW_CHECKS: SelfTestCheck[] = [
  {
    name: 'fixtures: basic/transforms/empty/hostile-names load and render',
    async run(ctx) {
      for (const f of FIXTURES) {
        const session = await sessionFor(ctx);
        const { errors } = await loadSample(ctx, session, f.name);
        expect(errors.length === 0, `${f.name}.kolvex: ${errors[0]?.message}`);
        const n = session.scene.items.length;
        expect(n === f.items, `${f.name}: ${n} items, expected ${f.items}`);
        expect(near(session.scene.camera.zoom, f.zoom, 1e-9), `${f.name}: zoom ${session.scene.camera.zoom}`);
        const thumbs = session.bitmaps.stats().thumbnails;
        expect(thumbs === f.thumbnails, `${f.name}: ${thumbs} thumbnails, expected ${f.thumbnails}`);
        if (n > 0) {
          const view = await boardView(ctx, session, viewCanvas(ctx, false));
          view.drawNow();
          expect(session.bitmaps.stats().thumbnails === thumbs, `${f.name}: render lost thumbnails`);
        }
      }
    },
  },
  {
    name: 'selection: click picks topmost, blank clears, marquee selects',
    async run(ctx) {
      const session = await sessionFor(ctx);
      await loadSample(ctx, session, 'basic');
      const canvas = viewCanvas(ctx, true);
      const view = await boardView(ctx, session, canvas);
      const scene = session.scene;
      const [a, b, c] = scene.items;
      const home = { ...b.center };
      b.center = { ...a.center };
      view.drawNow();
      click(canvas, view.screenPoint(a.center));
      expect(count(scene.selection) === 1 && scene.selection.has(b.id), 'click did not pick the topmost item');
      click(canvas, view.screenPoint(c.center), { shiftKey: true });
      const names = scene.items.filter((i) => scene.selection.has(i.id)).map((i) => i.name);
      expect(count(scene.selection) === 2, `shift-click selection size ${count(scene.selection)}: ${names.join(', ')}`);
      b.center = home;
      view.drawNow();
      click(canvas, { x: 10, y: 10 });
      expect(count(scene.selection) === 0, 'blank click did not clear selection');
      const order = scene.items.map((i) => i.id).join();
      await pause(ctx);
      drag(canvas, { x: 10, y: 10 }, { x: 890, y: 590 });
      expect(count(scene.selection) === 3, `marquee selected ${count(scene.selection)}, expected 3`);
      expect(scene.items.map((i) => i.id).join() === order, 'marquee reordered items');
    },
  },
  {
    name: 'camera: an empty board ignores wheel zoom until it has content',
    async run(ctx) {
      const session = await sessionFor(ctx);
      const canvas = document.createElement('canvas');
      canvas.width = 900;
      canvas.height = 600;
      const view = await boardView(ctx, session, canvas);
      const before = JSON.stringify(session.scene.camera);
      wheel(canvas, 75, 30, -100);
      wheel(canvas, 75, 30, 100);
      expect(JSON.stringify(session.scene.camera) === before, 'Scrolling an empty board changed the camera');
      const BoardItem = await api<Ctor<BoardItemLike, ['image' | 'note']>>('BoardItem');
      const note = new BoardItem('note');
      note.text = 'Note';
      session.scene.items.push(note);
      view.drawNow();
      const zoom = session.scene.camera.zoom;
      wheel(canvas, 75, 30, -100);
      expect(session.scene.camera.zoom > zoom, 'Board with a note did not zoom');
    },
  },
  {
    name: 'camera: fit board and view-only flip preserve model data',
    async run(ctx) {
      const session = await sessionFor(ctx);
      await loadSample(ctx, session, 'basic');
      const canvas = viewCanvas(ctx, false);
      const view = await boardView(ctx, session, canvas);
      const scene = session.scene;
      const itemData = () => JSON.stringify(scene.items.map((i) => [i.center, i.size, i.rotation, i.cardRotation]));
      const recorded = itemData();
      view.flipBoard();
      expect(scene.boardFlipped, 'flip not set');
      view.fitBoard();
      const z0 = scene.camera.zoom;
      expect(z0 > 0.02 && z0 <= 8, `fit zoom ${z0}`);
      const anchor = { x: 230, y: 180 };
      const steps: [number, number][] = [
        [0, 100],
        [1, 3],
        [2, 1],
        [0, 1],
        [0, 1000],
      ];
      for (const [mode, size] of steps) {
        const p = mode === 0 ? Math.min(size / 100, 2) : 1;
        const pinned = view.boardPoint(anchor);
        wheel(canvas, anchor.x, anchor.y, -size, mode);
        const zoomedIn = scene.camera.zoom;
        const afterIn = view.boardPoint(anchor);
        wheel(canvas, anchor.x, anchor.y, size, mode);
        const afterOut = view.boardPoint(anchor);
        const ok =
          near(zoomedIn, z0 * 1.1 ** p, 1e-9) &&
          near(scene.camera.zoom, z0, 1e-9) &&
          near(afterIn.x, pinned.x, 1e-8) &&
          near(afterIn.y, pinned.y, 1e-8) &&
          near(afterOut.x, pinned.x, 1e-8) &&
          near(afterOut.y, pinned.y, 1e-8);
        expect(ok, 'Wheel zoom changed sensitivity or lost its pointer anchor');
      }
      expect(itemData() === recorded, 'view flip or fit mutated item data');
    },
  },
  {
    name: 'transform: drag moves, Option pans content, undo restores',
    async run(ctx) {
      const { session, canvas, view, items } = await cardView(ctx, [{ x: 0, y: 0, w: 200, h: 100 }]);
      const item = () => currentItem(session, items[0].id);
      const centre = view.screenPoint({ x: 0, y: 0 });
      drag(canvas, centre, add(centre, 35, 20));
      let it = item();
      expect(near(it.center.x, 35, 1) && near(it.center.y, 20, 1), `drag moved to ${it.center.x},${it.center.y}`);
      expect(view.canUndo(), 'move did not create undo');
      view.undo();
      it = item();
      expect(near(it.center.x, 0, 0.001) && near(it.center.y, 0, 0.001), 'undo did not restore move');
      view.redo();
      expect(near(item().center.x, 35, 1), 'redo did not reapply move');
      view.undo();
      it = item();
      it.contentZoom = 2;
      it.contentOffset = { x: 0, y: 0 };
      view.drawNow();
      const start = view.screenPoint(add(it.center, 20, 0));
      drag(canvas, start, add(start, 30, 12), { altKey: true });
      it = item();
      expect(it.contentOffset.x !== 0 || it.contentOffset.y !== 0, 'Option-drag did not pan content');
      expect(near(it.center.x, 0, 0.001) && near(it.center.y, 0, 0.001), 'Option-drag moved the card');
    },
  },
  {
    name: 'modifiers: Shift re-snaps an active drag without another pointer move',
    async run(ctx) {
      const { session, canvas, view, items, board } = await cardView(ctx, [{ x: 0, y: 0, w: 200, h: 100 }]);
      releaseKeys(ctx, 'Shift', 'Alt');
      const id = items[0].id;
      const it = () => currentItem(session, id);
      const reset = () => {
        const i = it();
        i.center = { x: 0, y: 0 };
        i.size = { width: 200, height: 100 };
        i.cardRotation = 0;
        i.contentZoom = 1;
        i.contentOffset = { x: 0, y: 0 };
        board.selection.clear();
        board.selection.add(id);
        view.drawNow();
      };

      // Rotation by knob 0.
      const knob = required(view.knobScreenPoint(0), 'rotation knob missing');
      const turned = add(knob, 40, 0);
      press(canvas, knob, [turned]);
      const free = it().cardRotation;
      expect(!isSnapped(free), 'test setup produced an already-snapped rotation');
      key('keydown', 'Shift', { shiftKey: true });
      const snapped = it().cardRotation;
      expect(isSnapped(snapped), `Shift did not snap rotation: ${snapped}`);
      expect(snapped !== free, 'Shift keydown did not re-apply the active rotation drag');
      pointer(canvas, 'pointermove', turned.x, turned.y, { shiftKey: false });
      expect(it().cardRotation === snapped, 'A stale mouse flag undid the keyboard snap');
      key('keyup', 'Shift');
      expect(near(it().cardRotation, free, 1e-9), 'Shift keyup did not restore the unsnapped rotation');
      pointer(canvas, 'pointermove', turned.x, turned.y, { shiftKey: true });
      expect(!isSnapped(it().cardRotation), 'A stale mouse flag re-enabled the snap after keyup');
      release(canvas, turned);
      reset();

      // Resize by handle 3.
      const handle = required(view.handleScreenPoint(3), 'handle 3 missing');
      const stretched = add(handle, 80, 30);
      press(canvas, handle, [stretched]);
      const ratio = () => it().size.width / it().size.height;
      const before = ratio();
      key('keydown', 'Shift', { shiftKey: true });
      expect(near(ratio(), 2, 0.02), `Shift resize ratio ${ratio()}, expected 2`);
      key('keyup', 'Shift');
      expect(near(ratio(), before, 0.02), `Shift keyup did not restore resize ratio: ${ratio()} vs ${before}`);
      release(canvas, stretched);
      reset();

      // Move.
      const centre = view.screenPoint({ x: 0, y: 0 });
      const moved = add(centre, 40, 30);
      press(canvas, centre, [moved]);
      key('keydown', 'Shift', { shiftKey: true });
      const locked = it().center;
      expect(near(locked.x, 0, 0.5) || near(locked.y, 0, 0.5), `Shift move was not axis-locked: ${locked.x},${locked.y}`);
      key('keyup', 'Shift');
      expect(near(it().center.x, 40, 1) && near(it().center.y, 30, 1), 'Shift keyup did not restore the diagonal move');
      release(canvas, moved);
      reset();

      // Content pan with Option (Alt).
      it().contentZoom = 2;
      view.drawNow();
      const panned = add(centre, 30, 20);
      press(canvas, centre, [panned], { altKey: true });
      const diagonal = { ...it().contentOffset };
      expect(diagonal.x !== 0 || diagonal.y !== 0, 'Option-drag did not pan content in the modifier test');
      key('keydown', 'Shift', { shiftKey: true, altKey: true });
      const lockedPan = it().contentOffset;
      expect(near(lockedPan.x, 0, 1e-6) || near(lockedPan.y, 0, 1e-6), `Shift content pan was not axis-locked: ${JSON.stringify(lockedPan)}`);
      key('keyup', 'Shift', { altKey: true });
      expect(
        near(it().contentOffset.x, diagonal.x, 1e-6) && near(it().contentOffset.y, diagonal.y, 1e-6),
        'Shift keyup did not restore the diagonal content pan',
      );
      release(canvas, panned, { altKey: true });
      key('keyup', 'Alt');
      reset();

      // Camera pan with the middle button.
      const camera0 = { ...board.camera.center };
      const middle: Drag = { button: 1, buttons: 4 };
      press(canvas, { x: 40, y: 40 }, [{ x: 90, y: 70 }], middle);
      const diagonalCamera = { ...board.camera.center };
      key('keydown', 'Shift', { shiftKey: true });
      expect(
        near(board.camera.center.x, diagonalCamera.x, 1e-6) && near(board.camera.center.y, camera0.y, 1e-6),
        'Shift did not axis-lock the camera pan',
      );
      key('keyup', 'Shift');
      expect(
        near(board.camera.center.x, diagonalCamera.x, 1e-6) && near(board.camera.center.y, diagonalCamera.y, 1e-6),
        'Releasing Shift did not restore the diagonal camera pan',
      );
      release(canvas, { x: 90, y: 70 }, middle);
    },
  },
  {
    name: 'Focus: wheel sensitivity, live Shift and macOS gesture cursors',
    async run(ctx) {
      const session = await sessionFor(ctx);
      await loadSample(ctx, session, 'basic');
      const view = await boardView(ctx, session, viewCanvas(ctx, true));
      const FocusViewer = await api<Ctor<FocusViewerLike, [{ board: BoardViewLike; session: BoardSessionLike }]>>('FocusViewer');
      const viewer = new FocusViewer({ board: view, session });
      ctx.defer(() => viewer.dispose());
      releaseKeys(ctx, 'Shift', 'r', 'z');
      viewer.setActive(true);
      const id = required(viewer.focusStatus().id, 'No Focus image');
      const item = () => required(session.scene.items.find((i) => i.id === id), 'No Focus image');
      const canvas = required(document.querySelector<HTMLCanvasElement>('#focus-canvas'), 'No Focus canvas');

      item().focusZoom = 1;
      wheel(canvas, 250, 150, -100);
      const zoomedIn = viewer.focusStatus().zoom;
      wheel(canvas, 250, 150, 100);
      expect(near(zoomedIn, 1.1, 1e-9) && near(viewer.focusStatus().zoom, 1, 1e-9), 'Unexpected Focus wheel sensitivity');

      item().focusZoom = 6;
      item().focusPan = { x: 0, y: 0 };
      const p9: Drag = { pointerId: 9 };
      hover(canvas, { x: 250, y: 150 }, p9);
      expectCursor(canvas, 'Focus hover should show the open hand', 'grab');
      pointer(canvas, 'pointerdown', 250, 150, p9);
      expect(cursorOf(canvas) === 'grabbing', 'Focus pan should show the closed hand');
      pointer(canvas, 'pointermove', 290, 175, p9);
      key('keydown', 'Shift', { shiftKey: true });
      const lockedPan = viewer.focusStatus().pan;
      expect(near(lockedPan.x, 40, 0.5) && near(lockedPan.y, 0, 0.5), 'Focus pan did not lock');
      key('keyup', 'Shift');
      expect(near(viewer.focusStatus().pan.y, 25, 0.5), 'Focus pan did not unlock');
      release(canvas, { x: 290, y: 175 }, p9);
      expect(cursorOf(canvas) === 'grab', 'Focus pan release should restore the open hand');

      const rotateOnce = (target: HTMLElement, withR: boolean): string | null => {
        item().focusRotation = 0;
        let rotateCursor: string | null = null;
        if (withR) {
          key('keydown', 'r');
          rotateCursor = cursorOf(canvas);
          expect(isPictureCursor(rotateCursor), 'Focus R should show the rotate badge');
        }
        press(target, { x: 250, y: 100 }, [{ x: 290, y: 140 }, { x: 370, y: 220 }], p9);
        if (withR) expect(cursorOf(canvas) === rotateCursor, 'Focus R-drag lost the rotate badge');
        const free = viewer.focusStatus().rotation;
        key('keydown', 'Shift', { shiftKey: true });
        const snapped = viewer.focusStatus().rotation;
        expect(!isSnapped(free) && isSnapped(snapped), 'Focus rotation did not snap');
        key('keyup', 'Shift');
        expect(viewer.focusStatus().rotation === free, 'Focus rotation did not unlock');
        release(target, { x: 370, y: 220 }, p9);
        if (withR) {
          expect(cursorOf(canvas) === rotateCursor, 'Focus R release lost the rotate badge');
          key('keyup', 'r');
          expect(cursorOf(canvas) === 'grab', 'Focus R should restore the open hand');
        }
        return rotateCursor;
      };
      const rotateCursor = rotateOnce(canvas, true);
      const control = required(document.querySelector<HTMLElement>('[aria-label="Rotate image"]'), 'No Focus rotation control');
      await pause(ctx);
      rotateOnce(control, false);

      item().focusRotation = 0;
      hover(canvas, { x: 250, y: 150 }, p9);
      key('keydown', 'z');
      const zoomCursor = cursorOf(canvas);
      expect(isPictureCursor(zoomCursor), 'Focus Z should show the zoom badge');
      expect(zoomCursor !== rotateCursor, 'Focus zoom and rotate cursors must differ');
      const zoomBefore = viewer.focusStatus().zoom;
      press(canvas, { x: 250, y: 150 }, [{ x: 290, y: 150 }], p9);
      expect(viewer.focusStatus().zoom > zoomBefore, 'Focus Z-drag did not zoom');
      expect(cursorOf(canvas) === zoomCursor, 'Focus Z-drag lost the zoom badge');
      release(canvas, { x: 290, y: 150 }, p9);
      key('keyup', 'z');
      expect(cursorOf(canvas) === 'grab', 'Focus Z release should restore the open hand');

      const rect = canvas.getBoundingClientRect();
      const outside = { x: rect.width + 20, y: rect.height + 20 };
      hover(canvas, outside, p9);
      expect(cursorOf(canvas) === 'default', 'Focus should show an arrow outside the viewer');
      key('keydown', 'z');
      expect(cursorOf(canvas) === 'default', 'Focus gesture cursor must stay inside the viewer');
      key('keyup', 'z');
    },
  },
  {
    name: 'selection: additive drag and mid-drag gesture takeover',
    async run(ctx) {
      const { session, canvas, view, items, board } = await cardView(ctx, [
        { x: 0, y: 0, w: 200, h: 100 },
        { x: 300, y: 0, w: 200, h: 100 },
      ]);
      releaseKeys(ctx, 'Shift', ' ', 'Control');
      const [aId, bId] = items.map((i) => i.id);
      const it = (id: string) => currentItem(session, id);
      const at = (id: string) => view.screenPoint(it(id).center);

      const bStart = at(bId);
      pointer(canvas, 'pointerdown', bStart.x, bStart.y, { shiftKey: true });
      expect(count(board.selection) === 1 && board.selection.has(aId), 'Shift-press on an unselected card changed selection before moving');
      pointer(canvas, 'pointermove', bStart.x + 15, bStart.y + 10, { shiftKey: true });
      pointer(canvas, 'pointermove', bStart.x + 30, bStart.y + 20, { shiftKey: true });
      expect(count(board.selection) === 1 && board.selection.has(bId), 'Shift-drag did not collapse the selection to the dragged card');
      expect(near(it(aId).center.x, 0, 1e-6) && near(it(aId).center.y, 0, 1e-6), 'Shift-drag moved the previously selected card');
      const b = it(bId).center;
      expect(near(b.x, 330, 1) && near(b.y, 0, 1), `Shift-drag moved the picked card to ${b.x},${b.y}`);
      release(canvas, add(bStart, 30, 20), { shiftKey: true });

      click(canvas, at(aId), { shiftKey: true });
      expect(board.selection.has(aId) && board.selection.has(bId), 'Shift-click did not add the unselected card on release');
      await pause(ctx);
      click(canvas, at(aId), { shiftKey: true });
      expect(!board.selection.has(aId), 'Shift-click did not deselect a selected card on release');

      await pause(ctx);
      const aStart = at(aId);
      pointer(canvas, 'pointerdown', aStart.x, aStart.y, { ctrlKey: true });
      expect(board.selection.has(aId) && board.selection.has(bId), 'Ctrl-press did not add the card immediately');
      const a0 = { ...it(aId).center };
      const b0 = { ...it(bId).center };
      pointer(canvas, 'pointermove', aStart.x + 10, aStart.y, { ctrlKey: true });
      pointer(canvas, 'pointermove', aStart.x + 20, aStart.y, { ctrlKey: true });
      release(canvas, add(aStart, 20, 0), { ctrlKey: true });
      expect(it(aId).center.x > a0.x + 10 && it(bId).center.x > b0.x + 10, 'Ctrl-drag did not move the additive group');

      view.panGesture = 'shift';
      await pause(ctx);
      const grab = at(aId);
      const aBefore = { ...it(aId).center };
      const cameraBefore = { ...board.camera.center };
      press(canvas, grab, [add(grab, 3, 0), add(grab, 6, 0)]);
      key('keydown', 'Shift', { shiftKey: true });
      expect(near(it(aId).center.x, aBefore.x, 1e-6) && near(it(aId).center.y, aBefore.y, 1e-6), 'Shift pan takeover did not roll the card back');
      pointer(canvas, 'pointermove', grab.x + 40, grab.y + 20, { shiftKey: true });
      pointer(canvas, 'pointermove', grab.x + 60, grab.y + 30, { shiftKey: true });
      expect(board.camera.center.x !== cameraBefore.x || board.camera.center.y !== cameraBefore.y, 'Shift pan did not take over the drag');
      expect(near(it(aId).center.x, aBefore.x, 1e-6) && near(it(aId).center.y, aBefore.y, 1e-6), 'Shift pan takeover also moved the card');
      release(canvas, add(grab, 60, 30), { shiftKey: true });
      key('keyup', 'Shift');

      view.panGesture = 'space';
      const selected = [...board.selection].sort().join();
      const cameraStart = { ...board.camera.center };
      press(canvas, { x: 10, y: 10 }, [{ x: 40, y: 30 }]);
      key('keydown', ' ');
      expect([...board.selection].sort().join() === selected, 'blank press cleared selection before pan takeover');
      pointer(canvas, 'pointermove', 60, 40);
      expect(board.camera.center.x !== cameraStart.x || board.camera.center.y !== cameraStart.y, 'Space did not take over a still marquee press');
      release(canvas, { x: 60, y: 40 });
      key('keyup', ' ');
    },
  },
  {
    name: 'gizmo: edge shrink keeps anchor, knob rotates centre, tiny card collapses',
    async run(ctx) {
      const { session, canvas, view, items, board } = await cardView(ctx, [{ x: 0, y: 0, w: 200, h: 100 }]);
      const id = items[0].id;
      const it = () => currentItem(session, id);
      expect(view.gizmoVisible(), 'gizmo not visible');
      const handle = required(view.handleScreenPoint(3), 'handle 3 missing');
      drag(canvas, handle, add(handle, -80, 0));
      const w = it().size.width;
      expect(w < 190, `edge did not shrink: ${w}`);
      expect(near(it().center.x - w / 2, -100, 0.001), 'opposite edge moved');
      view.undo();
      expect(near(it().size.width, 200, 1e-9), 'undo did not restore size');
      view.drawNow();
      const centre = { ...it().center };
      const knob = required(view.knobScreenPoint(0), 'rotation knob missing');
      drag(canvas, knob, view.screenPoint(add(centre, 200, 0)));
      expect(near(it().center.x, centre.x, 1e-6) && near(it().center.y, centre.y, 1e-6), 'knob rotation moved the card centre');
      expect(Math.abs(it().cardRotation) >= 0.5, 'knob did not rotate card');
      view.undo();
      board.camera = { center: { x: 0, y: 0 }, zoom: 0.02 };
      view.drawNow();
      expect(!view.gizmoVisible(), 'tiny card kept the gizmo');
      expect(view.greenHandleScreenPoint() === null, 'tiny card kept the green handle');
    },
  },
  {
    name: 'frame resize: preview, Escape restores, Return commits one undo step',
    async run(ctx) {
      const { session, canvas, view, items } = await cardView(ctx, [{ x: 10, y: 20, w: 240, h: 160 }]);
      releaseKeys(ctx, 'Escape', 'Enter');
      const id = items[0].id;
      const it = () => currentItem(session, id);
      Object.assign(it(), { cardRotation: 0.2, contentScale: { width: 1.5, height: 1.2 }, contentOffset: { x: 12, y: -7 } });
      view.drawNow();
      const contentRect = await api<(item: BoardItemLike) => { center: PointLike; size: { width: number; height: number } }>('contentRect');
      const state = () => JSON.stringify([it().center, it().size, it().contentScale, it().contentOffset]);
      const start = state();

      hover(canvas, required(view.greenHandleScreenPoint(), 'green handle missing'));
      expect(canvas.getAttribute('title') === 'Double-click to reset resize', 'green handle tooltip missing');
      expect(view.beginFrameResize(), 'frame mode did not arm');
      expect(!canvas.getAttribute('title'), 'frame mode kept the stale gizmo tooltip');
      hover(canvas, required(view.frameResizeHandleScreenPoint(4), 'frame handle 4 missing'));
      expect(!canvas.getAttribute('title'), 'frame resize handle showed the green gizmo tooltip');

      const frameDrag = () => {
        const edge = required(view.frameResizeHandleScreenPoint(3), 'frame edge missing');
        drag(canvas, edge, add(edge, 60, 0));
      };
      const content0 = contentRect(it());
      frameDrag();
      expect(view.frameConfirmBar(), 'frame resize did not preview');
      const content1 = contentRect(it());
      expect(
        near(content1.center.x, content0.center.x, 0.001) && near(content1.size.width, content0.size.width, 0.001),
        'frame resize moved the image content',
      );
      key('keydown', 'Escape');
      expect(view.frameResizeHandleScreenPoint(0) === null, 'Escape did not leave frame mode');
      expect(state() === start, 'Escape did not restore the pre-drag state');

      expect(view.beginFrameResize(), 'frame mode did not arm');
      await pause(ctx);
      frameDrag();
      key('keydown', 'Enter');
      expect(view.frameResizeHandleScreenPoint(0) === null, 'Return did not commit frame mode');
      expect(view.canUndo(), 'frame resize did not create undo');
      view.undo();
      expect(near(it().size.width, 240, 1e-9), 'frame resize was not one undo step');
    },
  },
  {
    name: 'cursor: zoom/rotate gestures and gizmo handles follow macOS',
    async run(ctx) {
      const { session, canvas, view, items, board } = await cardView(ctx, [{ x: 0, y: 0, w: 240, h: 160 }]);
      releaseKeys(ctx, 'z', 'r', 'Escape');
      const id = items[0].id;
      const h0 = required(view.handleScreenPoint(0), 'handle 0 missing');
      const h1 = required(view.handleScreenPoint(1), 'handle 1 missing');
      hover(canvas, { x: (h0.x + h1.x) / 2, y: (h0.y + h1.y) / 2 });
      expectCursor(canvas, 'selection outline', 'grab');
      const handleCursors = ['nwse-resize', 'ns-resize', 'nesw-resize', 'ew-resize', 'nwse-resize', 'ns-resize', 'nesw-resize', 'ew-resize'];
      handleCursors.forEach((expected, k) => {
        hover(canvas, required(view.handleScreenPoint(k), `handle ${k} missing`));
        expectCursor(canvas, `handle ${k}`, expected);
      });
      const knob = required(view.knobScreenPoint(0), 'rotation knob missing');
      hover(canvas, knob);
      const rotateCursor = expectPictureCursor(canvas, 'rotation knob');
      hover(canvas, { x: 10, y: 10 });
      expectCursor(canvas, 'blank board', 'default');

      key('keydown', 'z');
      const zoomCursor = expectPictureCursor(canvas, 'Z held');
      expect(zoomCursor !== rotateCursor, 'zoom and rotate gestures share a cursor');
      press(canvas, { x: 10, y: 10 }, [{ x: 60, y: 10 }]);
      expectCursor(canvas, 'Z drag', zoomCursor);
      release(canvas, { x: 60, y: 10 });
      expectCursor(canvas, 'Z release', zoomCursor);
      key('keyup', 'z');
      expectCursor(canvas, 'Z up', 'default');

      view.boardLocked = true;
      key('keydown', 'z');
      expectCursor(canvas, 'locked Z held', zoomCursor);
      const zoomBefore = board.camera.zoom;
      press(canvas, { x: 100, y: 100 }, [{ x: 220, y: 100 }, { x: 340, y: 100 }]);
      release(canvas, { x: 340, y: 100 });
      key('keyup', 'z');
      const zoomAfter = board.camera.zoom;
      expect(zoomAfter > zoomBefore + 0.01, `locked Z-drag did not zoom: ${zoomBefore} -> ${zoomAfter}`);
      board.camera = { center: { x: 0, y: 0 }, zoom: 1 };
      view.drawNow();
      const cardCentre = view.screenPoint(currentItem(session, id).center);
      hover(canvas, cardCentre);
      key('keydown', 'r');
      expectCursor(canvas, 'locked R over card', 'grab');
      key('keyup', 'r');
      view.boardLocked = false;

      hover(canvas, cardCentre);
      key('keydown', 'r');
      expectCursor(canvas, 'R over card', rotateCursor);
      press(canvas, cardCentre, [add(cardCentre, 30, 20)]);
      expectCursor(canvas, 'R drag', rotateCursor);
      release(canvas, add(cardCentre, 30, 20));
      view.undo();
      view.drawNow();
      hover(canvas, required(view.handleScreenPoint(4), 'handle 4 missing'));
      expectCursor(canvas, 'R over handle 4', 'nwse-resize');
      key('keyup', 'r');
      hover(canvas, required(view.knobScreenPoint(0), 'rotation knob missing'));
      key('keydown', 'z');
      expectCursor(canvas, 'Z over knob', rotateCursor);
      key('keyup', 'z');

      expect(view.beginFrameResize(), 'frame mode did not arm');
      hover(canvas, required(view.frameResizeHandleScreenPoint(4), 'frame corner missing'));
      expectCursor(canvas, 'frame corner 4', 'nwse-resize');
      const edge = required(view.frameResizeHandleScreenPoint(3), 'frame edge missing');
      hover(canvas, edge);
      expectCursor(canvas, 'frame edge 3', 'ew-resize');
      press(canvas, edge, [add(edge, 20, 0)]);
      expectCursor(canvas, 'frame edge 3 drag', 'ew-resize');
      release(canvas, add(edge, 20, 0));
      key('keydown', 'Escape');
      expect(view.frameResizeHandleScreenPoint(0) === null, 'Escape kept frame mode');
      expectCursor(canvas, 'after Escape', 'default');
    },
  },
  {
    name: 'note editor: alignment control has the font-size chevron',
    async run(ctx) {
      const NoteEditor = await api<Ctor<NoteEditorLike, [BoardItemLike, number, Record<string, () => void>]>>('NoteEditor');
      const BoardItem = await api<Ctor<BoardItemLike, ['image' | 'note']>>('BoardItem');
      const note = new BoardItem('note') as BoardItemLike & { noteAlignment: number };
      const nothing = () => undefined;
      const editor = new NoteEditor(note, 1, {
        onInput: nothing,
        onFinish: nothing,
        onFormatSize: nothing,
        onFormatAlignment: nothing,
        onWidthDragStart: nothing,
        onMoveDragStart: nothing,
      });
      ctx.defer(() => editor.destroy());
      if (!editor.root.isConnected) {
        document.body.appendChild(editor.root);
        ctx.defer(() => editor.root.remove());
      }
      const size = editor.root.querySelector<HTMLElement>('[data-note-format="size"]');
      const alignment = editor.root.querySelector<HTMLElement>('[data-note-format="alignment"]');
      expect(size && alignment, 'note format controls missing');
      expect((size.textContent ?? '').includes('▾'), 'font size is missing its chevron');
      const icon = alignment.querySelector<Element>('svg, [class*="icon"]');
      expect(icon, 'alignment icon missing');
      const chevron = alignment.querySelector<HTMLElement>('.note-format-chevron');
      expect(chevron && chevron.textContent === '▾', 'alignment control is missing its chevron');
      const ir = icon.getBoundingClientRect();
      const cr = chevron.getBoundingClientRect();
      expect(
        cr.left >= ir.right - 0.5 && near(cr.top + cr.height / 2, ir.top + ir.height / 2, 2),
        'alignment control should lay out icon and chevron in a row',
      );
      alignment.click();
      const menu = document.querySelector('.note-format-menu');
      const rows = menu ? menu.querySelectorAll('.note-format-item') : [];
      expect(rows.length === 4, 'alignment menu should offer four choices');
      expect(![...rows].some((r) => r.querySelector('.note-format-chevron')), 'alignment menu rows should not repeat the chevron');
      note.noteAlignment = 2;
      editor.updateToolbar();
      expect(alignment.querySelector('.note-format-chevron'), 'chevron disappeared after changing alignment');
    },
  },
  {
    name: 'note editor: dragging the selection outline moves the note',
    async run(ctx) {
      const session = await sessionFor(ctx);
      const canvas = viewCanvas(ctx, true);
      const view = await boardView(ctx, session, canvas);
      const BoardItem = await api<Ctor<BoardItemLike, ['image' | 'note']>>('BoardItem');
      const note = new BoardItem('note');
      note.text = 'Move me';
      note.size = { width: 160, height: 80 };
      note.center = view.boardPoint({ x: 450, y: 300 });
      session.scene.items.push(note);
      session.scene.selection.add(note.id);
      view.drawNow();
      const id = note.id;
      const it = () => currentItem(session, id);
      const x0 = it().center.x;
      const y0 = it().center.y;
      expect(view.beginNoteEditing(id, false), 'note editor did not open');
      ctx.defer(() => view.commitNoteEditing());
      const root = document.querySelector<HTMLElement>('.note-editor-root');
      const edge = root?.querySelector<HTMLElement>('.note-move-edge[data-note-move-edge="top"]');
      const frame = root?.querySelector<HTMLElement>('.note-move-frame');
      expect(root && edge && frame, 'note outline grab band is missing');
      expect(getComputedStyle(edge).cursor === 'grab', 'note outline should offer a grab cursor');
      const er = edge.getBoundingClientRect();
      const at = { x: er.left + er.width / 2, y: er.top + er.height / 2 };
      const frameBefore = frame.getBoundingClientRect();
      const windowPointer = (type: 'pointerdown' | 'pointermove' | 'pointerup', target: EventTarget, x: number, y: number) =>
        target.dispatchEvent(
          new PointerEvent(type, {
            pointerType: 'mouse',
            pointerId: 1,
            isPrimary: true,
            button: 0,
            buttons: type === 'pointerup' ? 0 : 1,
            clientX: x,
            clientY: y,
            bubbles: true,
            cancelable: true,
          }),
        );
      // Opening refits the card to its text with its top-left corner fixed,
      // which moves the centre, so the drag is measured from the press.
      const pressCentre = { ...it().center };
      windowPointer('pointerdown', edge, at.x, at.y);
      expect(root.dataset.noteDragging === 'true', 'note outline drag did not start');
      const grabbing = [root, edge, document.body, document.documentElement].some((el) => getComputedStyle(el).cursor === 'grabbing');
      expect(grabbing, 'note outline should show a grabbing cursor while dragging');
      windowPointer('pointermove', window, at.x + 30, at.y + 20);
      windowPointer('pointermove', window, at.x + 60, at.y + 40);
      expect(it().center.x - pressCentre.x > 30 && it().center.y - pressCentre.y > 20, 'dragging the outline did not move the note');
      const frameAfter = frame.getBoundingClientRect();
      expect(frameAfter.left !== frameBefore.left || frameAfter.top !== frameBefore.top, 'the note editor did not follow the moved note');
      windowPointer('pointerup', window, at.x + 60, at.y + 40);
      expect(root.dataset.noteDragging !== 'true', 'note outline drag did not finish');
      const moved = { ...it().center };
      view.commitNoteEditing();
      expect(near(it().center.x, moved.x, 0.5) && near(it().center.y, moved.y, 0.5), 'committing the note reverted its outline drag');
      expect(view.canUndo(), 'note move should be undoable');
      view.undo();
      const back = it().center;
      expect(near(back.x, x0, 0.5) && near(back.y, y0, 0.5), `undo did not restore the note position: ${back.x},${back.y} expected ${x0},${y0}`);
    },
  },
  {
    name: 'context menu: File submenu opens beside its menu',
    async run(ctx) {
      const showContextMenu = await api<(options: Record<string, unknown>) => { element: HTMLElement; close(): void }>('showContextMenu');
      const closeContextMenu = await api<() => void>('closeContextMenu');
      ctx.defer(() => closeContextMenu());
      const menu = showContextMenu({
        kind: 'board',
        x: 60,
        y: 80,
        entries: [{ title: 'File', submenu: [{ title: 'Open…' }, { title: 'Add Images…' }, { title: 'Save' }] }, { separator: true }, { title: 'Copy' }],
      });
      const wrapper = menu.element.querySelector<HTMLElement>('.menu-item-with-submenu');
      const row = wrapper?.querySelector<HTMLElement>('.menu-item');
      const submenu = wrapper?.querySelector<HTMLElement>('.menu-submenu');
      expect(wrapper && row && submenu, 'File submenu was not built');
      expect(!shown(submenu), 'File submenu should start closed');
      for (const type of ['pointerover', 'pointerenter', 'mouseover', 'mouseenter']) {
        wrapper.dispatchEvent(new MouseEvent(type, { bubbles: type.endsWith('over'), clientX: 70, clientY: 90 }));
      }
      expect(await settle(ctx, () => shown(submenu)), 'hovering File did not show its submenu');
      expect(row.getAttribute('aria-expanded') === 'true', 'File row should report its submenu as expanded');
      expect(submenu.querySelectorAll('.menu-item').length === 3, 'File submenu lost its rows');
      const s = submenu.getBoundingClientRect();
      const m = menu.element.getBoundingClientRect();
      expect(
        s.left >= m.right - 2,
        `File submenu should open beside its parent menu: submenu ${[s.left, s.top, s.width].join(',')} menu ${[m.left, m.top, m.right].join(',')}`,
      );
      expect(s.left >= 0 && s.top >= 0 && s.right <= window.innerWidth && s.bottom <= window.innerHeight, 'File submenu should stay inside the window');
      const r = row.getBoundingClientRect();
      const gap = document.elementFromPoint((r.right + s.left) / 2, r.top + r.height / 2);
      expect(gap && wrapper.contains(gap), 'the gap to the submenu should stay inside its wrapper');
      for (const type of ['pointerout', 'pointerleave', 'mouseout', 'mouseleave']) {
        wrapper.dispatchEvent(new MouseEvent(type, { bubbles: type.endsWith('out'), clientX: 600, clientY: 500 }));
      }
      expect(await settle(ctx, () => !shown(submenu)), 'leaving File did not close its submenu');
      expect(row.getAttribute('aria-expanded') === 'false', 'File row should report its submenu as collapsed');
    },
  },
  {
    name: 'performance: 40-item draw time with forced pipeline flush',
    async run(ctx) {
      const session = await sessionFor(ctx);
      const buildStressScene = await api<(session: BoardSessionLike, count?: number, huge?: number) => Promise<unknown>>('buildStressScene');
      await buildStressScene(session, 40, 4);
      ctx.throwIfAbandoned();
      const canvas = viewCanvas(ctx, false);
      const view = await boardView(ctx, session, canvas);
      const context = canvas.getContext('2d');
      expect(context, 'Canvas 2D is unavailable');
      // Reading one pixel waits until the drawing has really been done.
      const flush = () => context.getImageData(0, 0, 1, 1);
      view.drawNow();
      for (let i = 0; i < 3; i++) {
        view.drawNow();
        flush();
      }
      const start = performance.now();
      for (let i = 0; i < 15; i++) {
        view.drawNow();
        flush();
      }
      const average = (performance.now() - start) / 15;
      console.info(`40-item draw: ${average.toFixed(2)} ms/frame (forced flush)`);
      expect(average <= 50, `average draw ${average.toFixed(1)} ms exceeds 50 ms`);
    },
  },
];

/** The item with that id in the view's current board (undo replaces item objects). */
function currentItem(session: BoardSessionLike, id: string): BoardItemLike {
  const found = session.scene.items.find((i) => i.id === id);
  if (!found) throw new Error(`item ${id} is gone from the board`);
  return found;
}
