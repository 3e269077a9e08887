import { describe, expect, it } from 'vitest';
import { PictureBlobs } from './pictureBlob.ts';

describe('PictureBlobs', () => {
  it('makes one Blob per picture and media type, holding its bytes', async () => {
    const blobs = new PictureBlobs(100);
    const a = Uint8Array.of(1, 2, 3);
    const first = blobs.blobOf(a, 'image/png');
    expect(blobs.blobOf(a, 'image/png')).toBe(first);
    // Equal bytes of another picture are another Blob.
    expect(blobs.blobOf(Uint8Array.of(1, 2, 3), 'image/png')).not.toBe(first);
    const retyped = blobs.blobOf(a, 'image/jpeg');
    expect([retyped.type, blobs.made]).toEqual(['image/jpeg', 3]);
    expect([...new Uint8Array(await retyped.arrayBuffer())]).toEqual([1, 2, 3]);
  });

  // Pictures of 40 bytes in a bound of 100: two are kept.
  it.each([
    { name: 'the least recently used goes first', uses: [0, 1, 0, 2], kept: [0, 2] },
    { name: 'a use keeps a picture', uses: [0, 1, 2, 1, 3], kept: [1, 3] },
    { name: 'one larger than the bound is made, never kept', uses: [0, 4], kept: [0] },
  ])('keeps Blobs within its bound: $name', ({ uses, kept }) => {
    const blobs = new PictureBlobs(100);
    const pictures = [0, 1, 2, 3].map((n) => new Uint8Array(40).fill(n));
    pictures.push(new Uint8Array(101));
    for (const n of uses) blobs.blobOf(pictures[n], 'image/png');
    expect(pictures.flatMap((p, n) => (blobs.has(p) ? [n] : []))).toEqual(kept);
    expect(blobs.keptBytes).toBe(kept.length * 40);
    blobs.clear();
    expect(blobs.keptBytes).toBe(0);
  });
});

describe('PictureBlobs.keep', () => {
  it('keeps a Blob made elsewhere in place of the one it had, within its bound, and never one of other bytes', async () => {
    const blobs = new PictureBlobs(100);
    const a = Uint8Array.of(1, 2, 3);
    const ownOld = blobs.blobOf(a, 'image/png');
    const made = new Blob([Uint8Array.of(1, 2, 3)], { type: 'image/png' });
    blobs.keep(a, made);
    expect([blobs.blobOf(a, 'image/png') === made, blobs.kept(a, 'image/png') === made, blobs.keptBytes, ownOld === made]).toEqual([true, true, 3, false]);
    // A Blob of another length is not these bytes': the kept one stays.
    blobs.keep(a, new Blob([Uint8Array.of(1, 2)], { type: 'image/png' }));
    expect(blobs.kept(a, 'image/png')).toBe(made);
    expect(blobs.kept(a, 'image/jpeg')).toBeNull();
    expect(blobs.has(a)).toBe(false);
    const big = new Uint8Array(101);
    blobs.keep(big, new Blob([big]));
    expect([blobs.has(big), blobs.keptBytes, blobs.made]).toEqual([false, 0, 1]);
  });
});
