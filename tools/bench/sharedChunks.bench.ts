import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { anmfChunk, animChunk, buildApng, concatBytes, pngChunk, riffChunk, solidRgba, vp8xChunk, webpFile } from '../fixtures/animatedSamples.ts';

// Memory of our frame decoder (the WebKitGTK road, here in Chromium) on the
// hostile files of 1,000 tiny frames sharing one 1 MiB colour profile: the
// JS heap after opening each, and its highest sample while the first 200
// frames are drawn, beside the file's size and the time per frame. A copy of
// the profile per frame would take over 1 GB.
const FRAMES = 1000;
const DRAWN = 200;
const PROFILE_BYTES = 1 << 20;

// Bytes that do not compress, so the chunk really is 1 MiB.
function noise(length: number): Uint8Array {
  const out = new Uint8Array(length);
  let seed = 7;
  for (let i = 0; i < length; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    out[i] = seed >>> 24;
  }
  return out;
}

function sharedProfileApng(): Uint8Array {
  const frames = Array.from({ length: FRAMES }, (_, i) => ({ width: 1, height: 1, rgba: solidRgba(1, 1, [i % 256, 0, 0, 255]) }));
  const plain = buildApng({ width: 4, height: 4, frames });
  const profile = pngChunk('iCCP', concatBytes([new TextEncoder().encode('big\0\0'), noise(PROFILE_BYTES)]));
  // After the signature and IHDR.
  return concatBytes([plain.subarray(0, 33), profile, plain.subarray(33)]);
}

function sharedProfileWebp(): Uint8Array {
  // The first frame of a real lossless sample, repeated.
  const sample = new Uint8Array(readFileSync(new URL('../fixtures/animated/dispose-blend.webp', import.meta.url)));
  const view = new DataView(sample.buffer);
  let pos = 12;
  while (String.fromCharCode(...sample.subarray(pos, pos + 4)) !== 'ANMF') pos += 8 + view.getUint32(pos + 4, true) + (view.getUint32(pos + 4, true) & 1);
  const size = view.getUint32(pos + 4, true);
  const frameChunks = sample.subarray(pos + 24, pos + 8 + size);
  const frame = anmfChunk({ width: 48, height: 48, durationMs: 20 }, [frameChunks]);
  return webpFile([vp8xChunk(48, 48, 0x22), riffChunk('ICCP', noise(PROFILE_BYTES)), animChunk(0), ...Array.from({ length: FRAMES }, () => frame)]);
}

describe('shared chunks of animated frames', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints the heap taken by 1,000-frame APNG and WebP files sharing a 1 MiB profile', async () => {
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return ((await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }).usedSize;
    };
    const rows: string[] = [];
    for (const [name, bytes, container] of [
      ['APNG', sharedProfileApng(), 'png'],
      ['WebP', sharedProfileWebp(), 'webp'],
    ] as const) {
      await page.evaluate(async ({ base64, container }) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
        const { FallbackFrameDecoder } = await load('/model/animation/FallbackFrameDecoder.ts');
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        (window as any).bench = { FallbackFrameDecoder, bytes, container };
      }, { base64: Buffer.from(bytes).toString('base64'), container });
      const before = await heap();
      const started = performance.now();
      const frames = await page.evaluate(() => {
        const b = (window as any).bench;
        b.decoder = b.FallbackFrameDecoder.open(b.bytes, b.container);
        return b.decoder?.frameCount ?? 0;
      });
      const opened = await heap();
      let highest = opened;
      let drawing = 0;
      for (let from = 0; from < DRAWN; from += 50) {
        drawing -= performance.now();
        await page.evaluate(async ({ from }) => {
          const d = (window as any).bench.decoder;
          for (let i = from; i < from + 50; i++) await d.decode(i);
        }, { from });
        drawing += performance.now();
        highest = Math.max(highest, await heap());
      }
      const openMs = performance.now() - started - drawing;
      await page.evaluate(() => (window as any).bench.decoder.close());
      expect(frames).toBe(FRAMES);
      const mb = (n: number) => (n / 1e6).toFixed(1);
      rows.push(
        `${name}: file ${mb(bytes.length)} MB, ${frames} frames; heap after open +${mb(opened - before)} MB, ` +
          `highest while drawing ${DRAWN} frames +${mb(highest - before)} MB; ${(drawing / DRAWN).toFixed(1)} ms a frame (open and heap reads ${openMs.toFixed(0)} ms)`,
      );
    }
    console.log(rows.join('\n'));
  });
});
