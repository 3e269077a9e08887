import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from './browser.ts';

// The layer itself: the page's sources load in Chromium from 127.0.0.1, which
// counts as a secure context (the page needs crypto.randomUUID).
describe('browser harness', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('serves the page sources in a secure context', async () => {
    const result = await page.evaluate(async () => ({
      secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID === 'function',
      origin: location.hostname,
    }));
    expect(result).toEqual({ secure: true, uuid: true, origin: '127.0.0.1' });
  });
});
