import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Pictures for the JPEG encoder's tests and the system's libjpeg (cjpeg,
// djpeg) to write and read them: an independent decoder shows a wrong
// table, a lost strip or bad byte stuffing as an error or a picture far
// from its input.

/** A picture with smooth areas, hard edges (squares of `square` px) and colour: what an export holds. */
export function exportLikePicture(width: number, height: number, square = 32, wave = 23): Uint8Array {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      const inSquare = (Math.floor(x / square) + Math.floor(y / square)) % 3 === 0;
      rgba[o] = inSquare ? 230 : (x * 255) / Math.max(1, width - 1);
      rgba[o + 1] = inSquare ? 40 : (y * 255) / Math.max(1, height - 1);
      rgba[o + 2] = inSquare ? 60 : 128 + 100 * Math.sin((x + y) / wave);
      rgba[o + 3] = 255;
    }
  }
  return rgba;
}

/** A folder of its own for the files libjpeg reads and writes; `remove` when done. */
export class LibjpegFolder {
  readonly path = mkdtempSync(join(tmpdir(), 'kolvex-jpeg-'));
  #files = 0;

  /** djpeg's reading of the file as RGB, with its size. */
  djpeg(bytes: Uint8Array): { width: number; height: number; rgb: Uint8Array } {
    const path = join(this.path, `${this.#files++}.jpg`);
    writeFileSync(path, bytes);
    const ppm = execFileSync('djpeg', ['-pnm', path]);
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString('latin1'));
    if (!header) throw new Error('djpeg did not write a colour picture');
    return { width: Number(header[1]), height: Number(header[2]), rgb: new Uint8Array(ppm.subarray(header[0].length)) };
  }

  /** cjpeg's file of `rows` rows of the picture from row `from`, written with `args`. */
  cjpeg(rgba: Uint8Array, width: number, from: number, rows: number, args: string[]): Uint8Array {
    const path = join(this.path, `${this.#files++}.ppm`);
    const rgb = new Uint8Array(width * rows * 3);
    for (let i = 0; i < width * rows; i++) rgb.set(rgba.subarray((from * width + i) * 4, (from * width + i) * 4 + 3), i * 3);
    writeFileSync(path, Buffer.concat([Buffer.from(`P6\n${width} ${rows}\n255\n`), rgb]));
    return new Uint8Array(execFileSync('cjpeg', [...args, path]));
  }

  remove(): void {
    rmSync(this.path, { recursive: true, force: true });
  }
}
