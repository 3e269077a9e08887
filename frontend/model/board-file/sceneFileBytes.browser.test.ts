import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../../test/browser.ts';

// In Chromium the byte writer and reader run on the platform's base64
// coder; they must write and read exactly what the text writer and
// reader do.
describe('board file bytes in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('writes the text writer\'s bytes and reads them back as the text reader does', async () => {
    const results = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { BoardDocument }: typeof import('../BoardDocument.ts') = await load('/model/BoardDocument.ts');
      const { BoardItem }: typeof import('../BoardItem.ts') = await load('/model/BoardItem.ts');
      const text: typeof import('./sceneFile.ts') = await load('/model/board-file/sceneFile.ts');
      const bytes: typeof import('./sceneFileBytes.ts') = await load('/model/board-file/sceneFileBytes.ts');
      const doc = new BoardDocument();
      // Sizes around the coders' slices, a picture of 0 bytes and a note.
      for (const [i, n] of [0, 1, 2, 3 * 1024 * 1024 + 1, 5_000_000].entries()) {
        const item = new BoardItem('image');
        const data = new Uint8Array(n);
        for (let k = 0; k < n; k++) data[k] = (k * 131 + i + (k >> 7)) & 0xff;
        item.originalData = data;
        item.name = `pïcture ${i} 😀 \ud800`;
        doc.items.push(item);
      }
      const note = new BoardItem('note');
      note.text = 'nöte\u2028\udfff';
      doc.items.push(note);
      const options = { viewMode: 2, focusCurrentID: doc.items[1].id };
      const fileText = text.serializeScene(doc, options);
      const expected = new TextEncoder().encode(fileText);
      const written = new Uint8Array(await new Blob(bytes.serializeSceneBytes(doc, options, 4099)).arrayBuffer());
      let sameBytes = written.length === expected.length;
      for (let i = 0; sameBytes && i < written.length; i++) sameBytes = written[i] === expected[i];
      const fromBytes = bytes.parseSceneBytes(written);
      const fromText = text.parseScene(fileText);
      const hash = (_: string, v: unknown) => (v instanceof Uint8Array ? `${v.length}:${v.reduce((h, b) => (h * 31 + b) | 0, 0)}` : v);
      const sameRecord = JSON.stringify(fromBytes, hash) === JSON.stringify(fromText, hash);
      // One character of a picture broken: refused by both with one message.
      const key = new TextEncoder().encode('"imageData":"');
      let at = -1;
      for (let found = 0; found < 4; found++) {
        do at = written.indexOf(key[0], at + 1);
        while (!key.every((b, k) => written[at + k] === b));
      }
      written[at + key.length + 400] = 0x20;
      const refusal = (read: () => unknown) => {
        try {
          read();
          return 'read';
        } catch (e) {
          return (e as Error).message;
        }
      };
      return {
        sameBytes,
        sameRecord,
        refusedByBytes: refusal(() => bytes.parseSceneBytes(written)),
        refusedByText: refusal(() => text.parseScene(new TextDecoder().decode(written))),
      };
    });
    expect([results.sameBytes, results.sameRecord]).toEqual([true, true]);
    expect(results.refusedByBytes).toMatch(/^\$\.items\[\d\]\.imageData: expected a canonical base64 string$/);
    expect(results.refusedByBytes).toBe(results.refusedByText);
  });
});
