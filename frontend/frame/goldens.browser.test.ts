import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../test/browser.ts';
import {
  BOXES_FILE,
  chromeBoxes,
  compareBoxes,
  compareImages,
  GOLDEN_SCENES,
  GOLDEN_TOLERANCE,
  goldenPath,
  openGoldenScene,
  type GoldenBox,
} from '../../tools/goldens/goldenScenes.ts';

// The board window's look against its golden screenshots (Chromium, scale
// 1, the host's title-bar script injected). Only tools/bless-goldens.sh
// rewrites the goldens; a failure leaves the screenshot and a diff image in
// build/goldens-diff.

const DIFF_DIR = resolve(import.meta.dirname, '../../build/goldens-diff');

let context: BrowserContext;
let profile: string;
const goldenBoxes = JSON.parse(readFileSync(BOXES_FILE, 'utf8')) as Record<string, Record<string, GoldenBox>>;

beforeAll(async () => {
  profile = mkdtempSync(join(tmpdir(), 'kolvex-goldens-'));
  context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, deviceScaleFactor: 1 });
});

afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});

describe('golden screenshots of the board window', () => {
  it.each(GOLDEN_SCENES.map((scene) => [scene.name, scene] as const))('%s matches its golden', async (name, scene) => {
    const page = await openGoldenScene(context, inject('pageOrigin'), scene);
    const shot = await page.screenshot();
    const boxes = await chromeBoxes(page);
    const comparison = await compareImages(page, shot, readFileSync(goldenPath(scene)));
    await page.close();
    const allowed = Math.floor(comparison.width * comparison.height * GOLDEN_TOLERANCE.maxFraction);
    if (comparison.differing > allowed) {
      mkdirSync(DIFF_DIR, { recursive: true });
      writeFileSync(join(DIFF_DIR, `${name}.png`), shot);
      writeFileSync(join(DIFF_DIR, `${name}.diff.png`), comparison.diffPng);
    }
    expect([comparison.width, comparison.height]).toEqual([scene.width, scene.height]);
    expect(comparison.differing, `pixels beyond the tolerance; see ${DIFF_DIR}`).toBeLessThanOrEqual(allowed);
    expect(compareBoxes(boxes, goldenBoxes[name], { fixed: 1, text: 1 })).toEqual([]);
  });

  it('counts a changed pixel beyond the tolerance and leaves ones within it', async () => {
    const page = await context.newPage();
    const png = async (colour: string) => {
      await page.setContent(`<body style="margin:0;background:#202020"><div style="width:2px;height:1px;background:${colour}"></div></body>`);
      return page.screenshot({ clip: { x: 0, y: 0, width: 4, height: 2 } });
    };
    const base = await png('#202020');
    const within = await png('#282828');
    const beyond = await png('#292929');
    expect((await compareImages(page, within, base)).differing).toBe(0);
    expect((await compareImages(page, beyond, base)).differing).toBe(2);
    await page.close();
  });
});
