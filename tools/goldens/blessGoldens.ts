// Rewrites every golden picture and boxes.json from the current page in
// Chromium. Run through tools/bless-goldens.sh, never by a test.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { BOXES_FILE, chromeBoxes, GOLDEN_SCENES, goldenPath, isExpectedGolden, openGoldenScene, type GoldenBox } from './goldenScenes.ts';

export async function blessGoldens(): Promise<void> {
  const server = await createServer({ configFile: 'vite.config.ts', logLevel: 'error', server: { host: '127.0.0.1', port: 0, hmr: false } });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('vite server has no port');
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-bless-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, deviceScaleFactor: 1 });
  try {
    const boxes: Record<string, Record<string, GoldenBox>> = {};
    for (const scene of GOLDEN_SCENES) {
      const page = await openGoldenScene(context, `http://127.0.0.1:${address.port}`, scene);
      // The expected renderings among the goldens have their own writer (RGBA, both engines checked).
      if (!isExpectedGolden(scene)) writeFileSync(goldenPath(scene), await page.screenshot());
      boxes[scene.name] = await chromeBoxes(page);
      await page.close();
      console.log(`blessed ${scene.name}`);
    }
    writeFileSync(BOXES_FILE, `${JSON.stringify(boxes, null, 2)}\n`);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    await server.close();
  }
}
