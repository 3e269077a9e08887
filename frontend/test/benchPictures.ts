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
