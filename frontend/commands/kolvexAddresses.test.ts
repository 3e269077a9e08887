import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { APP_VERSION, DOWNLOAD_PAGE_URL, FEEDBACK_EMAIL, SITE_ROOT } from './kolvexAddresses.ts';

// The host builds its version, site root and feedback address from the same
// file; its own test reads this file too, so both sides must agree with it.
const product = JSON.parse(readFileSync(join(import.meta.dirname, 'kolvexProduct.json'), 'utf8')) as Record<string, unknown>;

describe('kolvexAddresses', () => {
  it('derives every address from the shared product file', () => {
    expect(APP_VERSION).toBe(product.version);
    expect(SITE_ROOT).toBe(product.siteRoot);
    expect(FEEDBACK_EMAIL).toBe(product.feedbackEmail);
    expect(DOWNLOAD_PAGE_URL).toBe(`${String(product.siteRoot)}#download`);
  });

  it('holds a site root the host can join file names onto', () => {
    expect(SITE_ROOT).toMatch(/^https:\/\/[^/]+\/$/);
    expect(APP_VERSION).toMatch(/^\d+\.\d+\.\d+$/);
    expect(FEEDBACK_EMAIL).toMatch(/^[^@\s:]+@[^@\s]+$/);
  });
});
