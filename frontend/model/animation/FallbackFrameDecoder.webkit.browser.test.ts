import { execFile, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { frameSamples } from '../../../tools/fixtures/frameSamples.ts';

// The desktop host runs the page in WebKitGTK, which has no ImageDecoder:
// there our own frame decoder is the only one. Its frames, decoded inside
// WebKitGTK through the frame cache, must equal the frames Chromium's
// ImageDecoder gives, at native size, within rounding of blended pixels.
const TOLERANCE = 2;
const RUNNER = new URL('../../../tools/webkit/evaluateInWebKit.py', import.meta.url).pathname;
const HAS_WEBKIT =
  spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"]).status === 0 &&
  spawnSync('sh', ['-c', 'command -v Xvfb']).status === 0;

interface Reference {
  name: string;
  bytes: string;
  frames: { width: number; height: number; rgba: string }[];
}

// Runs in WebKitGTK: decodes every frame with the page's frame cache and
// compares it, premultiplied, with Chromium's.
const WEBKIT_SCRIPT = `
const load = (p) => import(p);
const { AnimationFrameCache } = await load('/model/animation/AnimationFrameCache.ts');
const { AnimationInfo } = await load('/model/animation/AnimationInfo.ts');
const { BoardItem } = await load('/model/BoardItem.ts');
const bytesOf = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
const results = [];
for (const sample of REFERENCES) {
  const item = new BoardItem('image');
  item.originalData = bytesOf(sample.bytes);
  item.animation = AnimationInfo.fromData(item.originalData);
  const cache = new AnimationFrameCache();
  let maxDiff = 0;
  const problems = [];
  for (const [i, ref] of sample.frames.entries()) {
    const decoded = await cache.decodeFrame(item, i, 640);
    if (!decoded) { problems.push('frame ' + i + ' did not decode'); continue; }
    if (decoded.sourceWidth !== ref.width || decoded.sourceHeight !== ref.height) { problems.push('frame ' + i + ' is ' + decoded.sourceWidth + 'x' + decoded.sourceHeight); continue; }
    const a = decoded.source.getContext('2d').getImageData(0, 0, ref.width, ref.height).data;
    const b = bytesOf(ref.rgba);
    for (let p = 0; p < a.length; p += 4) {
      let d = Math.abs(a[p + 3] - b[p + 3]);
      for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs(a[p + c] * a[p + 3] / 255 - b[p + c] * b[p + 3] / 255));
      maxDiff = Math.max(maxDiff, d);
    }
  }
  cache.clear();
  results.push({ name: sample.name, frames: sample.frames.length, maxDiff: Math.round(maxDiff * 100) / 100, problems });
}
return JSON.stringify({ hasImageDecoder: typeof ImageDecoder !== 'undefined', results });
`;

describe.skipIf(!HAS_WEBKIT)('FallbackFrameDecoder in WebKitGTK', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('decodes every sample frame as Chromium’s ImageDecoder does', async () => {
    const references: Reference[] = [];
    for (const [name, bytes] of frameSamples()) {
      const frames = await page.evaluate(async (data) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
        const { AnimationFrameCache }: typeof import('./AnimationFrameCache.ts') = await load('/model/animation/AnimationFrameCache.ts');
        const { AnimationInfo }: typeof import('./AnimationInfo.ts') = await load('/model/animation/AnimationInfo.ts');
        const { BoardItem }: typeof import('../BoardItem.ts') = await load('/model/BoardItem.ts');
        if (typeof ImageDecoder !== 'function') throw new Error('Chromium has no ImageDecoder');
        const item = new BoardItem('image');
        item.originalData = new Uint8Array(data);
        item.animation = AnimationInfo.fromData(item.originalData)!;
        const cache = new AnimationFrameCache();
        const out = [];
        for (let i = 0; i < item.animation.frameCount; i++) {
          const decoded = (await cache.decodeFrame(item, i, 640))!;
          const canvas = decoded.source as HTMLCanvasElement;
          const rgba = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
          let text = '';
          for (const byte of rgba) text += String.fromCharCode(byte);
          out.push({ width: canvas.width, height: canvas.height, rgba: btoa(text) });
        }
        cache.clear();
        return out;
      }, Array.from(bytes));
      references.push({ name, bytes: Buffer.from(bytes).toString('base64'), frames });
    }

    const dir = mkdtempSync(join(tmpdir(), 'kolvex-webkit-'));
    try {
      const script = join(dir, 'frames.js');
      writeFileSync(script, `const REFERENCES = ${JSON.stringify(references)};\n${WEBKIT_SCRIPT}`);
      const { stdout } = await promisify(execFile)('/usr/bin/python3', [RUNNER, `${inject('pageOrigin')}/test/harness.html`, script], {
        timeout: 180_000,
        maxBuffer: 16 * 1024 * 1024,
      });
      const answer = JSON.parse(stdout) as { hasImageDecoder: boolean; results: { name: string; frames: number; maxDiff: number; problems: string[] }[] };
      // Without ImageDecoder our decoder is the one under test.
      expect(answer.hasImageDecoder).toBe(false);
      expect(answer.results.map((r) => r.name)).toEqual(references.map((r) => r.name));
      for (const r of answer.results) {
        expect(r.problems, r.name).toEqual([]);
        expect(r.maxDiff, r.name).toBeLessThanOrEqual(TOLERANCE);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
