import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { SETTLE_SCRIPT, titleBarInitScript } from '../goldens/goldenScenes.ts';
import { type PixelBox } from './pixelDifference.ts';
import { decodePng, type RgbaPicture } from './rgbaPng.ts';
import { HostControl, removeHostDataHome, stopHost } from './runSelftestInHost.ts';

// How the expected renderings are captured, in Chromium and in the host
// alike: the board window at 900 × 600 showing "?scene=<name>.kolvex", fully
// loaded, the pointer resting on blank board. The blessing and the harness
// share these functions, so a reference and a capture are made one way.

export const EXPECTED_BOARDS = ['basic', 'empty', 'notes', 'transforms'] as const;
export type ExpectedBoard = (typeof EXPECTED_BOARDS)[number];
export const WINDOW_SIZE = { width: 900, height: 600 } as const;
/** Blank board, where the pointer rests during a capture. */
export const REST_POINT = { x: 450, y: 470 } as const;

const HERE = resolve(import.meta.dirname);
/** The page's expected files (served as expected/): the Chromium references and note-metrics.csv. */
export const EXPECTED_DIR = resolve(HERE, '../../frontend/selftest/samples/expected');
/** The WebKitGTK references, kept beside the harness and never served. */
export const WEBKIT_REFERENCE_DIR = resolve(HERE, 'references/webkitgtk');
export const EXPECTED_FILES = ['basic.png', 'empty.png', 'note-metrics.csv', 'notes.png', 'transforms.png'] as const;

/** A change made to a board's text before its capture (only to show that comparisons fail). */
export type SceneChange = (sceneText: string) => string;

// In the page: the boxes of text on the board window, in window pixels:
// the chrome's boxes, the empty-board hint and every note's rectangle.
function textBoxesScript(): string {
  const chrome = readFileSync(resolve(HERE, '../goldens/chromeBoxes.js'), 'utf8');
  return `(() => {
  const k = window.__kolvex;
  const boxes = Object.values((${chrome})());
  const canvas = document.getElementById('board').getBoundingClientRect();
  const scene = JSON.parse(k.saveText());
  if (scene.items.length === 0) {
    // The hint is centred on the canvas; a box well around its one line.
    boxes.push({ x: canvas.x + canvas.width / 2 - 150, y: canvas.y + canvas.height / 2 - 24, width: 300, height: 48 });
  }
  for (const item of scene.items) {
    if (item.kind !== 'note') continue;
    const corners = [[-1, -1], [1, -1], [1, 1], [-1, 1]].map(([sx, sy]) => k.boardToScreen(item.cx + (sx * item.w) / 2, item.cy + (sy * item.h) / 2));
    const xs = corners.map((p) => p.x + canvas.x);
    const ys = corners.map((p) => p.y + canvas.y);
    boxes.push({ x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) });
  }
  return boxes.map((b) => ({ x: b.x, y: b.y, width: b.width, height: b.height }));
})()`;
}

// Replaces the board by a changed copy of its own text, through automation.
function changeSceneScript(change: SceneChange, sceneText: string): string {
  return `(async () => { await window.__kolvex.loadSceneText(${JSON.stringify(change(sceneText))}); return true; })()`;
}

// In the page: after the pointer came to rest, waits until the chrome's
// hover transitions have run out (bounded: a transition that never ends
// must not hang the capture), then for two frames.
const TRANSITIONS_DONE_SCRIPT = `(async () => {
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  await frame();
  const until = performance.now() + 5000;
  while (document.getAnimations().some((a) => a.playState === 'running') && performance.now() < until) await frame();
  await frame();
  await frame();
  return true;
})()`;

/** One capture: the picture and the boxes of text it shows. */
export interface BoardCapture {
  picture: RgbaPicture;
  textBoxes: PixelBox[];
}

/** Captures a board in Chromium as the page screenshot. */
export async function captureInChromium(context: BrowserContext, origin: string, board: ExpectedBoard, change?: SceneChange): Promise<BoardCapture> {
  const page = await context.newPage();
  try {
    await page.setViewportSize(WINDOW_SIZE);
    await page.addInitScript(titleBarInitScript());
    await page.goto(`${origin}/index.html?scene=${board}.kolvex`);
    await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true', undefined, { timeout: 60_000 });
    await page.waitForFunction(() => document.querySelectorAll('[data-window-control]').length === 3, undefined, { timeout: 60_000 });
    if (change) await page.evaluate(changeSceneScript(change, await page.evaluate(() => (window as unknown as { __kolvex: { saveText(): string } }).__kolvex.saveText())));
    await page.evaluate(SETTLE_SCRIPT);
    await page.mouse.move(REST_POINT.x, REST_POINT.y);
    await page.evaluate(TRANSITIONS_DONE_SCRIPT);
    const picture = decodePng(await page.screenshot());
    const textBoxes = (await page.evaluate(textBoxesScript())) as PixelBox[];
    return { picture, textBoxes };
  } finally {
    await page.close();
  }
}

/** The note font's family as fontconfig resolves it here, and whether Open Sans is installed. */
export function machineFontLine(): { font: string; openSans: boolean } {
  const run = (args: string[]) => spawnSync(args[0], args.slice(1), { encoding: 'utf8', timeout: 10_000 });
  // The note font's list as fontconfig can read it; system-ui means the default sans font here.
  const match = run(['fc-match', '-f', '%{family[0]}', 'Open Sans,Segoe UI,sans-serif']);
  if (match.status !== 0 || !match.stdout.trim()) throw new Error(`fc-match gave no font: ${match.stderr || match.error?.message}`);
  const openSans = run(['fc-list', 'Open Sans', 'family']);
  return { font: match.stdout.trim(), openSans: openSans.stdout.trim() !== '' };
}

function runOnDisplay(display: string, command: string, args: string[], timeoutMs = 30_000): { status: number | null; stdout: string; stderr: string } {
  const result = spawnSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: timeoutMs });
  return { status: result.status, stdout: result.stdout ?? '', stderr: result.stderr ?? result.error?.message ?? '' };
}

// The window as the X server shows it (as the host's end-to-end suite grabs it).
const GRAB_SCRIPT = `
import json, sys
import gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1]))
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
pixbuf.savev(sys.argv[2], 'png', [], [])
print(json.dumps([pixbuf.get_width(), pixbuf.get_height()]))
`;

async function waitFor<T>(probe: () => Promise<T | null>, limitMs: number, what: string): Promise<T> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe().catch(() => null);
    if (value !== null && value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`${what} within ${limitMs / 1000} s`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

/** A host test build showing one board on a display, driven through its test control. */
export class HostBoardWindow {
  private constructor(
    private readonly host: ChildProcess,
    readonly control: HostControl,
    private readonly dataHome: string,
    private readonly display: string,
  ) {}

  /** Starts the host on the board and waits (bounded) until its window is on the screen and loaded. */
  static async open(hostBinary: string, display: string, query: string): Promise<HostBoardWindow> {
    const dataHome = mkdtempSync(join(tmpdir(), 'kolvex-capture-'));
    const host = spawn('dbus-run-session', ['--', hostBinary], {
      env: { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', XDG_DATA_HOME: dataHome, KOLVEX_TEST_QUERY: query, KOLVEX_TEST_CONTROL: 'stdio' },
      stdio: ['pipe', 'pipe', 'ignore'],
      detached: true,
    });
    const window = new HostBoardWindow(host, new HostControl(host), dataHome, display);
    try {
      const exited = new Promise<never>((_, fail) => host.once('exit', (code, signal) => fail(new Error(`the host exited (${signal ?? code})`))));
      exited.catch(() => undefined);
      await Promise.race([
        exited,
        waitFor(() => window.control.eval("return document.documentElement.getAttribute('data-ready')").then((v) => (v === 'true' || v === 'error' ? v : null)), 60_000, 'the page did not start'),
      ]).then((state) => {
        if (state === 'error') throw new Error('the page failed to start (data-ready "error")');
      });
    } catch (error) {
      await window.close();
      throw new Error(`the board window did not start: ${error instanceof Error ? error.message : String(error)}`, { cause: error });
    }
    return window;
  }

  /** The X window id of "main", once it is shown. */
  async xid(): Promise<number> {
    return waitFor(
      async () => {
        const windows = (await this.control.send('windows')) as { label?: string; xid?: number; visible?: boolean }[];
        return windows.find((w) => w.label === 'main' && w.visible && w.xid)?.xid ?? null;
      },
      15_000,
      'the board window was not on the screen',
    );
  }

  /** Captures the window as the X server shows it, settled, the pointer at rest. */
  async capture(change?: SceneChange): Promise<BoardCapture> {
    const xid = await this.xid();
    runOnDisplay(this.display, 'xdotool', ['windowactivate', '--sync', String(xid)], 10_000);
    await waitFor(() => this.control.eval("return document.querySelectorAll('[data-window-control]').length === 3"), 30_000, 'the window controls did not show');
    if (change) {
      const text = (await this.control.eval('return window.__kolvex.saveText()')) as string;
      await this.control.eval(`return await ${changeSceneScript(change, text)}`, 60_000);
    }
    await this.control.eval(`return await ${SETTLE_SCRIPT}`, 60_000);
    runOnDisplay(this.display, 'xdotool', ['mousemove', '--window', String(xid), String(REST_POINT.x), String(REST_POINT.y)], 10_000);
    await this.control.eval(`return await ${TRANSITIONS_DONE_SCRIPT}`, 30_000);
    const textBoxes = (await this.control.eval(`return ${textBoxesScript()}`)) as PixelBox[];
    const file = join(this.dataHome, 'capture.png');
    const grab = runOnDisplay(this.display, '/usr/bin/python3', ['-c', GRAB_SCRIPT, String(xid), file]);
    if (grab.status !== 0) throw new Error(`the window could not be captured: ${grab.stderr.slice(-300)}`);
    return { picture: decodePng(readFileSync(file)), textBoxes };
  }

  async close(): Promise<void> {
    await stopHost(this.host, this.control);
    removeHostDataHome(this.dataHome);
  }
}

/** Opens the board in a fresh host, captures it and closes the host. */
export async function captureInHost(hostBinary: string, display: string, board: ExpectedBoard, change?: SceneChange): Promise<BoardCapture> {
  const window = await HostBoardWindow.open(hostBinary, display, `scene=${board}.kolvex`);
  try {
    return await window.capture(change);
  } finally {
    await window.close();
  }
}
