// The golden scenes of the board window: how each is set up in Chromium,
// which element boxes are recorded beside its picture, and how a screenshot
// is compared with its golden. Shared by the golden test (which only reads)
// and tools/bless-goldens.sh (which alone writes).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';

/** Where the golden pictures and boxes.json live. */
export const GOLDEN_DIR = resolve(import.meta.dirname);
export const BOXES_FILE = resolve(GOLDEN_DIR, 'boxes.json');

/** One tolerance for every scene: levels per channel, and the share of pixels allowed beyond it. */
export const GOLDEN_TOLERANCE = { channel: 8, maxFraction: 0.001 } as const;

/** The About panel's height once grown to its text, in Chromium at scale 1. */
export const ABOUT_FITTED_HEIGHT = 200;

/** A point on the board with nothing under it, where the pointer rests. */
const REST_POINT = { x: 450, y: 470 };

export interface GoldenScene {
  name: string;
  query: string;
  width: number;
  height: number;
  /** A panel document: no board, no window buttons; it is settled once this element shows. */
  panel?: string;
  /** Brings the settled board to what the picture shows. */
  prepare(page: Page): Promise<void>;
}

const evaluate = (page: Page, script: string) => page.evaluate(`(async () => { const k = window.__kolvex; ${script} })()`);

async function center(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`golden scene: ${selector} is not shown`);
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

export const GOLDEN_SCENES: readonly GoldenScene[] = [
  {
    name: 'basic-board',
    query: '?scene=basic.kolvex',
    width: 900,
    height: 600,
    prepare: async (page) => page.mouse.move(REST_POINT.x, REST_POINT.y),
  },
  {
    name: 'empty-board',
    query: '?scene=empty.kolvex',
    width: 900,
    height: 600,
    prepare: async (page) => page.mouse.move(REST_POINT.x, REST_POINT.y),
  },
  {
    name: 'board-menu-grid-panel',
    query: '?scene=basic.kolvex',
    width: 900,
    height: 600,
    async prepare(page) {
      await page.mouse.move(REST_POINT.x, REST_POINT.y);
      await page.keyboard.press('Alt+KeyB');
      await page.keyboard.press('End');
      await page.keyboard.press('ArrowRight');
    },
  },
  {
    name: 'narrow-window-cascade',
    query: '?scene=basic.kolvex',
    width: 420,
    height: 600,
    async prepare(page) {
      await page.mouse.click(...xy(await center(page, '.menu-trigger-collapse')));
      await page.mouse.move(...xy(await center(page, '.menu-popup[data-category="root"] .menu-item')));
      await page.waitForFunction(() => document.querySelectorAll('.menu-popup[data-open="true"]').length === 2);
      await page.mouse.move(...xy(await center(page, '.menu-popup:not([data-category="root"]) .menu-item')));
    },
  },
  {
    name: 'board-context-menu-file',
    query: '?scene=basic.kolvex',
    width: 900,
    height: 600,
    async prepare(page) {
      await page.mouse.click(REST_POINT.x, 60, { button: 'right' });
      await page.mouse.move(...xy(await center(page, '.board-context-menu .menu-item[data-submenu="true"]')));
      await page.waitForSelector('.board-context-menu .menu-submenu[data-open="true"]');
    },
  },
  {
    name: 'floating-header',
    query: '?scene=basic.kolvex',
    width: 900,
    height: 600,
    async prepare(page) {
      await page.mouse.move(REST_POINT.x, REST_POINT.y);
      await evaluate(page, 'k.chromeSetFullscreen(true);');
    },
  },
  {
    name: 'settings-in-page',
    query: '',
    width: 900,
    height: 600,
    async prepare(page) {
      await page.mouse.move(REST_POINT.x, REST_POINT.y);
      await page.keyboard.press('Control+Comma');
      await page.waitForSelector('[data-testid="settings-window"]:not([hidden])');
    },
  },
  {
    name: 'about-panel',
    query: '?panel=about&owner=main',
    panel: 'about-window',
    width: 440,
    // What the About text needs in Chromium here: the panel window grows to it.
    height: ABOUT_FITTED_HEIGHT,
    prepare: async () => undefined,
  },
  {
    name: 'settings-panel',
    query: '?panel=settings&owner=main',
    panel: 'settings-window',
    width: 420,
    height: 324,
    prepare: async () => undefined,
  },
  {
    name: 'shortcuts-panel',
    query: '?panel=shortcuts&owner=main',
    panel: 'shortcut-editor',
    width: 640,
    height: 520,
    prepare: async () => undefined,
  },
];

function xy(point: { x: number; y: number }): [number, number] {
  return [point.x, point.y];
}

/** The host's title-bar script as the host wraps it, given a channel of its own so the page stays a plain browser page. */
export function titleBarInitScript(): string {
  const body = readFileSync(resolve(GOLDEN_DIR, '../../host/src/gtk/scripts/title_bar.js'), 'utf8');
  const config = { height: 36, buttonWidth: 38, slotAttribute: 'data-window-controls', dragAttribute: 'data-drag-region', widthVariable: '--window-controls-width' };
  const wrapped = `((config) => {\n${body}\n})(${JSON.stringify(config)});`;
  // Only the script sees this window: the page itself finds no host channel.
  return `((window) => {\n${wrapped}\n})({
    get top() { return this; },
    get innerWidth() { return globalThis.innerWidth; },
    addEventListener: (...args) => globalThis.addEventListener(...args),
    __kolvexHostChannel: { call: (_scope, name) => Promise.resolve(JSON.stringify({ ok: name === 'window.isMaximized' ? false : null })) },
  });`;
}

/** Opens the scene's board window, settled: pictures at full resolution, fonts loaded, frames drawn. */
export async function openGoldenScene(context: BrowserContext, origin: string, scene: GoldenScene): Promise<Page> {
  const page = await context.newPage();
  await page.setViewportSize({ width: scene.width, height: scene.height });
  await page.addInitScript(titleBarInitScript());
  await page.goto(`${origin}/index.html${scene.query}`);
  if (scene.panel) {
    await page.waitForSelector(`[data-testid="${scene.panel}"]:not([hidden])`);
    await page.evaluate(() => document.fonts.ready);
    await nextFrames(page);
    return page;
  }
  await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
  await page.waitForFunction(() => document.querySelectorAll('[data-window-control]').length === 3);
  await page.evaluate(SETTLE_SCRIPT);
  await nextFrames(page);
  await scene.prepare(page);
  await nextFrames(page);
  return page;
}

/**
 * Waits, in the page, until the board is drawn at full resolution: fonts
 * loaded, then full-resolution passes until one changes nothing (a board
 * may fill its pictures in over several passes), then a drawing and two
 * frames. Bounded, so a pass that never settles cannot hang a capture.
 */
export const SETTLE_SCRIPT = `(async () => {
  const k = window.__kolvex;
  await document.fonts.ready;
  let passes = 0;
  while ((await k.loadFull()) > 0) {
    if (++passes >= 50) throw new Error('the board kept changing over 50 full-resolution passes');
  }
  k.drawNow();
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  return true;
})()`;

/** Waits for two animation frames in the page. */
export async function nextFrames(page: Page): Promise<void> {
  await page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
}

export interface GoldenBox {
  x: number;
  y: number;
  width: number;
  height: number;
  /** The text shown, for elements that show text. */
  text?: string;
}

/** The chrome's and the menus' boxes as shown, by name (tools/goldens/chromeBoxes.js). */
export async function chromeBoxes(page: Page): Promise<Record<string, GoldenBox>> {
  const collect = readFileSync(resolve(GOLDEN_DIR, 'chromeBoxes.js'), 'utf8');
  return page.evaluate(`(${collect})()`) as Promise<Record<string, GoldenBox>>;
}

/** Boxes that differ beyond the tolerance: fixed sizes by `fixed` px, text boxes by `text` px; texts must be equal. */
export function compareBoxes(actual: Record<string, GoldenBox>, golden: Record<string, GoldenBox>, tolerance = { fixed: 1, text: 4 }): string[] {
  const problems: string[] = [];
  for (const name of new Set([...Object.keys(actual), ...Object.keys(golden)])) {
    const a = actual[name];
    const g = golden[name];
    if (!a || !g) {
      problems.push(`${name}: ${a ? 'not in the golden' : 'not shown'}`);
      continue;
    }
    const limit = g.text !== undefined ? tolerance.text : tolerance.fixed;
    for (const key of ['x', 'y', 'width', 'height'] as const) {
      if (Math.abs(a[key] - g[key]) > limit) problems.push(`${name}.${key}: ${a[key]} instead of ${g[key]}`);
    }
    if (a.text !== g.text) problems.push(`${name}.text: ${JSON.stringify(a.text)} instead of ${JSON.stringify(g.text)}`);
  }
  return problems;
}

export interface ImageComparison {
  width: number;
  height: number;
  /** Pixels with a channel more than the tolerance away. */
  differing: number;
  /** A PNG: differing pixels red over a dimmed golden. */
  diffPng: Buffer;
}

/** Compares two PNGs pixel by pixel in the page's canvas. */
export async function compareImages(page: Page, actualPng: Buffer, goldenPng: Buffer, channel: number = GOLDEN_TOLERANCE.channel): Promise<ImageComparison> {
  const result = await page.evaluate(
    async ({ actual, golden, channel }) => {
      const decode = async (base64: string) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        return context.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const a = await decode(actual);
      const g = await decode(golden);
      const width = Math.max(a.width, g.width);
      const height = Math.max(a.height, g.height);
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d')!;
      const diff = context.createImageData(width, height);
      let differing = 0;
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const o = (y * width + x) * 4;
          const inBoth = x < a.width && y < a.height && x < g.width && y < g.height;
          const ia = (y * a.width + x) * 4;
          const ig = (y * g.width + x) * 4;
          let isOff = !inBoth;
          if (inBoth) for (let c = 0; c < 4 && !isOff; c++) isOff = Math.abs(a.data[ia + c] - g.data[ig + c]) > channel;
          if (isOff) differing++;
          const grey = inBoth ? Math.round((g.data[ig] + g.data[ig + 1] + g.data[ig + 2]) / 6) : 0;
          diff.data.set(isOff ? [255, 0, 0, 255] : [grey, grey, grey, 255], o);
        }
      }
      context.putImageData(diff, 0, 0);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      const buffer = new Uint8Array(await blob.arrayBuffer());
      let binary = '';
      for (let i = 0; i < buffer.length; i += 0x8000) binary += String.fromCharCode(...buffer.subarray(i, i + 0x8000));
      return { width, height, differing, diff: btoa(binary) };
    },
    { actual: actualPng.toString('base64'), golden: goldenPng.toString('base64'), channel },
  );
  return { width: result.width, height: result.height, differing: result.differing, diffPng: Buffer.from(result.diff, 'base64') };
}

/** The page's expected renderings: served with it, compared by the self-test harness. */
export const EXPECTED_DIR = resolve(GOLDEN_DIR, '../../frontend/selftest/samples/expected');

// Two goldens are the page's own expected renderings: one copy, kept there
// and written by the expected blessing.
const GOLDENS_IN_EXPECTED: Record<string, string> = { 'basic-board': 'basic', 'empty-board': 'empty' };

/** Whether a scene's golden picture is one of the page's expected renderings. */
export function isExpectedGolden(scene: GoldenScene | string): boolean {
  return (typeof scene === 'string' ? scene : scene.name) in GOLDENS_IN_EXPECTED;
}

/** The golden picture's path of a scene. */
export function goldenPath(scene: GoldenScene | string): string {
  const name = typeof scene === 'string' ? scene : scene.name;
  const expected = GOLDENS_IN_EXPECTED[name];
  return expected ? resolve(EXPECTED_DIR, `${expected}.png`) : resolve(GOLDEN_DIR, `${name}.png`);
}
