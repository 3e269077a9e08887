import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, inject } from 'vitest';

// Debian's Chromium only: the closed network refuses its background
// services, so they are switched off.
export const CHROMIUM_PATH = process.env.KOLVEX_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Opens the test harness page served by Vite. Tests then import page
 * modules inside the page with `await import('/model/x.ts')`.
 */
export async function openHarness(): Promise<{ page: Page; close(): Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    args: CHROMIUM_ARGS,
    headless: true,
    viewport: { width: 900, height: 600 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${inject('pageOrigin')}/test/harness.html`);
  return {
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens one harness page before the enclosing describe block's tests and
 * closes it after them; `receive` gets the page once it is open.
 */
export function openHarnessPerSuite(receive: (page: Page) => void): void {
  let close: (() => Promise<void>) | undefined;
  beforeAll(async () => {
    const harness = await openHarness();
    close = harness.close;
    receive(harness.page);
  });
  afterAll(async () => close?.());
}

/**
 * A Chromium profile for the file's tests that open the real board window
 * (900 x 600): launched before them, removed after them. `openBoard` opens
 * a page at the board window's address with the query once it marked
 * itself ready.
 */
export function boardWindowsPerFile(): { openBoard(query?: string): Promise<Page>; context(): BrowserContext } {
  let context: BrowserContext | undefined;
  let profile = '';
  beforeAll(async () => {
    profile = mkdtempSync(join(tmpdir(), 'kolvex-board-'));
    context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport: { width: 900, height: 600 } });
  });
  afterAll(async () => {
    await context?.close();
    rmSync(profile, { recursive: true, force: true });
  });
  return {
    context: () => context!,
    async openBoard(query = '') {
      const page = await context!.newPage();
      await page.goto(`${inject('pageOrigin')}/index.html${query}`);
      await page.waitForFunction(() => document.documentElement.hasAttribute('data-ready'));
      return page;
    },
  };
}

/** Colours (RGBA) of a picture's data URL at the given pixels, decoded by the page. */
export async function dataUrlPixels(page: Page, dataUrl: string, points: [number, number][]): Promise<[number, number, number, number][]> {
  return page.evaluate(
    async ({ url, at }) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      return at.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data] as [number, number, number, number]);
    },
    { url: dataUrl, at: points },
  );
}
