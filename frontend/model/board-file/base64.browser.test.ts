import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openHarness } from '../../test/browser.ts';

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
      const m: typeof import('./base64.ts') = await load('/model/board-file/base64.ts');
      return sizes.map((n) => {
        const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 167 + (i >> 5)) & 0xff);
        const text = m.encodeBase64(bytes);
        const back = m.decodeBase64(text);
        return { n, same: text === m.encodeInSlices(bytes), back: back !== null && back.every((b, i) => b === bytes[i]) && back.length === n };
      });
    }, sizes);
    expect(results).toEqual(sizes.map((n) => ({ n, same: true, back: true })));
  });

  it('writes into bytes with the platform coder as without it, and reads from bytes as from text', async () => {
    const results = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const m: typeof import('./base64.ts') = await load('/model/board-file/base64.ts');
      const hasPlatformCoder = typeof (Uint8Array.prototype as { setFromBase64?: unknown }).setFromBase64 === 'function';
      const wrote: boolean[] = [];
      for (const n of [0, 1, 2, 3, 65, 3 * 1024 * 1024 + 1]) {
        for (const offset of [0, 1, 3]) {
          const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 167 + (i >> 5)) & 0xff);
          const a = new Uint8Array(offset + m.base64Length(n));
          const b = new Uint8Array(offset + m.base64Length(n));
          const same = m.writeBase64Natively(bytes, a, offset) === m.writeBase64InJs(bytes, b, offset) && a.every((v, i) => v === b[i]);
          wrote.push(same && new TextDecoder().decode(a.subarray(offset)) === m.encodeBase64(bytes));
        }
      }
      const long = m.encodeBase64(Uint8Array.from({ length: 6_000_000 }, (_, i) => (i * 31) & 0xff));
      const texts = ['', 'QR==', 'QUJ=', 'QUJD', long, long.slice(0, 4_194_300) + ' ' + long.slice(4_194_301),
        'QUJD=', 'QQ', 'QQ==QUJD', 'QU=D', 'Q===', '====', 'QUJD QUJD  ', 'QUJD\nQUJ', 'QUJ\tQ==', 'ab-_', 'QUJ\u00e9'];
      const ascii = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
      const key = (b: Uint8Array | null) => (b === null ? 'refused' : `${b.length}:${b.reduce((h, v) => (h * 31 + v) | 0, 0)}`);
      const read = texts.map((t) => [key(m.decodeBase64(t)), key(m.decodeBase64Bytes(ascii(t)))]);
      return { hasPlatformCoder, wrote, read };
    });
    expect(results.hasPlatformCoder).toBe(true);
    expect(results.wrote.every(Boolean)).toBe(true);
    for (const [fromText, fromBytes] of results.read) expect(fromBytes).toBe(fromText);
  });
});
