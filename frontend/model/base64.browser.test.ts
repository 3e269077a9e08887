import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openHarness } from '../test/browser.ts';

// Chromium has its own base64 encoder, which encodeBase64 hands the work
// to; it must write exactly what our encoder writes, and read back.
describe('base64 in Chromium', () => {
  let page: Page;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ page, close } = await openHarness());
  });
  afterAll(async () => close?.());

  it('writes the same text with the platform encoder as without it', async () => {
    const sizes = [0, 1, 2, 3, 4, 65, 3 * 1024 * 1024 + 1];
    const results = await page.evaluate(async (sizes) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const m: typeof import('./base64.ts') = await load('/model/base64.ts');
      return sizes.map((n) => {
        const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 167 + (i >> 5)) & 0xff);
        const text = m.encodeBase64(bytes);
        const back = m.decodeBase64(text);
        return { n, same: text === m.encodeInSlices(bytes), back: back !== null && back.every((b, i) => b === bytes[i]) && back.length === n };
      });
    }, sizes);
    expect(results).toEqual(sizes.map((n) => ({ n, same: true, back: true })));
  });
});
