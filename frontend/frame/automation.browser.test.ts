import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../test/browser.ts';

// The automation run the host's end-to-end test also makes, here in Chromium.
const SCRIPT = readFileSync(new URL('../../tools/automation/roundTrip.js', import.meta.url), 'utf8');
const BASIC = readFileSync(new URL('../selftest/samples/scenes/basic.kolvex', import.meta.url), 'utf8');

describe('the automation round trip', () => {
  it('loads, deletes, undoes, toasts and builds a stress board through __kolvex', async () => {
    const profile = mkdtempSync(join(tmpdir(), 'kolvex-automation-'));
    const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport: { width: 900, height: 600 } });
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(`${inject('pageOrigin')}/index.html`);
      await page.waitForFunction(() => (window as { __kolvexReady?: boolean }).__kolvexReady === true);
      const answer = (await page.evaluate(`(async () => { const sceneText = ${JSON.stringify(BASIC)};\n${SCRIPT}\n})()`)) as { failures: string[]; viewport: { width: number } };
      expect(answer.failures).toEqual([]);
      expect(answer.viewport.width).toBe(900);
    } finally {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    }
  });
});
