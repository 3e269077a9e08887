// Pictures for the drawing, focus and playback benchmarks, made in the page
// that measures: a gradient with coloured squares, so every decode has real
// detail to read.

/** The encoded bytes of a `width` × `height` picture of `type`, its colours from `seed`. */
export async function gradientPicture(width: number, height: number, seed: number, type: string, squares = 60, squareDivisor = 9): Promise<Uint8Array> {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d')!;
  const gradient = g.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, `hsl(${seed * 37}, 70%, 50%)`);
  gradient.addColorStop(1, `hsl(${seed * 37 + 120}, 70%, 30%)`);
  g.fillStyle = gradient;
  g.fillRect(0, 0, width, height);
  for (let i = 0; i < squares; i++) {
    g.fillStyle = `hsl(${(seed * 13 + i * 29) % 360}, 80%, 60%)`;
    g.fillRect((i * 53) % width, (i * 31) % height, width / squareDivisor, height / squareDivisor);
  }
  const blob: Blob = await new Promise((resolve) => c.toBlob((b) => resolve(b!), type, 0.9));
  c.width = c.height = 0;
  return new Uint8Array(await blob.arrayBuffer());
}

/**
 * A photo-like JPEG of `width` × `height`: grain on a tile repeated over the
 * picture, so the file weighs what a photograph of that size weighs (several
 * MiB) without a picture-sized pixel buffer left for the collector before a
 * measurement, under 200 half-clear discs.
 */
export async function photoLikeJpeg(width: number, height: number, quality = 0.92): Promise<Blob> {
  const tile = document.createElement('canvas');
  tile.width = tile.height = 509;
  const t = tile.getContext('2d')!;
  const grain = t.createImageData(509, 509);
  let seed = 12345;
  for (let p = 0; p < grain.data.length; p += 4) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const v = 96 + ((seed >>> 24) & 63);
    grain.data[p] = v;
    grain.data[p + 1] = (v * 7) & 255;
    grain.data[p + 2] = 255 - v;
    grain.data[p + 3] = 255;
  }
  t.putImageData(grain, 0, 0);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d')!;
  g.fillStyle = g.createPattern(tile, 'repeat')!;
  g.fillRect(0, 0, width, height);
  for (let i = 0; i < 200; i++) {
    g.fillStyle = `hsla(${(i * 7) % 360}, 80%, ${30 + (i % 50)}%, 0.5)`;
    g.beginPath();
    g.arc((((i * 7919) % 1000) / 1000) * width, (((i * 104729) % 1000) / 1000) * height, (width / 40) * (1 + (i % 5)), 0, Math.PI * 2);
    g.fill();
  }
  const blob: Blob = await new Promise((resolve) => c.toBlob((b) => resolve(b!), 'image/jpeg', quality));
  c.width = c.height = 0;
  return blob;
}
