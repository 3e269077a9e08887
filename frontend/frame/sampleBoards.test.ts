import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildPng, solidRgba } from '../../tools/fixtures/animatedSamples.ts';
import type { BitmapDecoders } from '../model/caches/BitmapCache.ts';
import { BoardSession } from '../model/BoardSession.ts';
import { fakeCanvases, fakeDecoded } from '../test/cacheDoubles.ts';
import { buildStressScene, loadFixtureScene, type SampleFetch } from './sampleBoards.ts';

const PNG = buildPng(2, 2, solidRgba(2, 2, [0, 0, 255, 255]));
const SAMPLES = new URL('../selftest/samples/', import.meta.url);

// Serves the sample folder, or the given status for every address.
function fakeFetch(status = 200, requests: string[] = []): SampleFetch {
  return async (url, init) => {
    requests.push(`${url} ${init.cache}`);
    const isPicture = url.startsWith('/images/');
    return {
      ok: status === 200,
      status,
      text: async () => readFileSync(new URL(`.${url}`, SAMPLES), 'utf8'),
      arrayBuffer: async () => (isPicture ? PNG : new Uint8Array()).slice().buffer,
    };
  };
}

function session(decoded: string[] = []): BoardSession {
  const decoders: BitmapDecoders = {
    thumbnail: async (bytes) => {
      decoded.push(String(bytes.length));
      // The decode measures the picture as the small sample's size.
      return fakeDecoded(2, 2, 256, 192);
    },
    full: async (_bytes, size) => fakeDecoded(size.width, size.height),
  };
  return new BoardSession(undefined, undefined, { decoders, canvasFactory: fakeCanvases().factory });
}

describe('buildStressScene', () => {
  it.each([
    [10, 4, 6, 4],
    [3, 4, 0, 4],
    [40, 4, 36, 4],
    [10, -2, 10, 0],
  ])('count %i with %i huge builds %i small and %i huge pictures', async (count, huge, smallCount, hugeCount) => {
    const s = session();
    const scene = await buildStressScene(s, count, huge, { fetch: fakeFetch() });
    expect(s.scene).toBe(scene);
    expect(scene.items.filter((it) => it.name.startsWith('small-'))).toHaveLength(smallCount);
    expect(scene.items.filter((it) => it.name.startsWith('huge-'))).toHaveLength(hugeCount);
  });

  it('places the pictures in their grid and row, with their sizes and the camera', async () => {
    const decoded: string[] = [];
    const scene = await buildStressScene(session(decoded), 10, 2, { fetch: fakeFetch() });
    const seventh = scene.items[6];
    expect([seventh.name, seventh.center, seventh.size, seventh.image?.width, seventh.image?.height]).toEqual(['small-7.png', { x: -475, y: -745 }, { width: 128, height: 96 }, 256, 192]);
    const [first, second] = scene.items.slice(8);
    expect([first.name, first.center, first.size]).toEqual(['huge-1.png', { x: -700, y: 420 }, { width: 1200, height: 900 }]);
    expect(second.center).toEqual({ x: 700, y: 420 });
    expect(scene.camera).toEqual({ center: { x: 0, y: -120 }, zoom: 0.22 });
    expect(decoded).toHaveLength(10);
  });

  it('fails with the address and status of a failed fetch', async () => {
    await expect(buildStressScene(session(), 10, 4, { fetch: fakeFetch(404) })).rejects.toThrow('/images/orientation.png: HTTP 404');
  });
});

describe('loadFixtureScene', () => {
  it('loads a sample board, bypassing the cache', async () => {
    const requests: string[] = [];
    const s = session();
    const { scene } = await loadFixtureScene(s, 'basic.kolvex', { fetch: fakeFetch(200, requests) });
    expect(scene.items).toHaveLength(3);
    expect(requests).toEqual(['/scenes/basic.kolvex no-store']);
  });

  it.each([
    ['invalid-not-json.kolvex', 200, 'Unknown fixture scene: invalid-not-json.kolvex'],
    ['../secret', 200, 'Unknown fixture scene: ../secret'],
    ['basic.kolvex', 500, 'Could not load basic.kolvex: HTTP 500'],
  ])('%s with status %i fails with %j', async (name, status, message) => {
    await expect(loadFixtureScene(session(), name, { fetch: fakeFetch(status) })).rejects.toThrow(message);
  });

  it('shows each picture load error in order', async () => {
    const toasts: string[] = [];
    const s = new BoardSession(undefined, undefined, {
      decoders: { thumbnail: async () => Promise.reject(new Error('bad')), full: async () => fakeDecoded(1, 1) },
      canvasFactory: fakeCanvases().factory,
    });
    const { errors } = await loadFixtureScene(s, 'basic.kolvex', { fetch: fakeFetch(), toast: (text) => toasts.push(text) });
    expect(errors.length).toBeGreaterThan(0);
    expect(toasts).toEqual(errors.map((e) => e.message));
  });
});
