// The one walk over a GIF's blocks (GIF89a specification): the animation's
// metadata reads its frame table, the frame decoder the same table with the
// data. Frames whose blocks arrived whole count; the walk stops at the first
// cut or unknown block. Pure: holds views into the bytes, copies nothing.

import { checkAnimationCanvas, DEFAULT_FRAME_DELAY, normalizeFrameDelay } from './animationRules.ts';
import { latin1 } from '../decoding/sniffContainer.ts';

/** One image of a GIF with what its graphic control block said about it. */
export interface GifFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Seconds, after the shared delay rule. */
  delay: number;
  /** 0 or 1 keep, 2 clear to transparent, 3 restore the previous canvas. */
  disposal: number;
  /** Palette index drawn as transparent, −1 for none. */
  transparentIndex: number;
  isInterlaced: boolean;
  /** RGB triples: the local table, else the global one, else null. */
  palette: Uint8Array | null;
  minCodeSize: number;
  /** The image's LZW data sub-blocks, without their lengths. */
  blocks: Uint8Array[];
}

export interface GifFile {
  /** The logical screen. */
  width: number;
  height: number;
  /** NETSCAPE2.0 repeat count; 0 repeats for ever. */
  loopCount: number;
  frames: GifFrame[];
}

/** Thrown inside the walk when a block runs past the end: the frames so far stand. */
class Cut extends Error {}

/** The frames of a GIF; throws on a bad signature, a canvas without area or above the cap, or no whole frame. */
export function parseGifFrames(bytes: Uint8Array): GifFile {
  const signature = latin1(bytes, 0, 6);
  if ((signature !== 'GIF87a' && signature !== 'GIF89a') || bytes.length < 13) throw new Error(`GIF: bad signature "${signature}"`);
  // GIF numbers are little-endian (section 4).
  const u16 = (at: number) => bytes[at] | (bytes[at + 1] << 8);
  const width = u16(6);
  const height = u16(8);
  checkAnimationCanvas('GIF', width, height);
  let pos = 13;
  const need = (count: number) => {
    if (pos + count > bytes.length) throw new Cut();
  };
  const colourTable = (packed: number): Uint8Array => {
    const size = 3 * (1 << ((packed & 7) + 1));
    need(size);
    pos += size;
    return bytes.subarray(pos - size, pos);
  };
  const readSubBlocks = (): Uint8Array[] => {
    const blocks: Uint8Array[] = [];
    for (;;) {
      need(1);
      const length = bytes[pos++];
      if (length === 0) return blocks;
      need(length);
      blocks.push(bytes.subarray(pos, pos + length));
      pos += length;
    }
  };

  const frames: GifFrame[] = [];
  let loopCount = 0;
  let delay = DEFAULT_FRAME_DELAY;
  let disposal = 0;
  let transparentIndex = -1;
  try {
    const globalPalette = bytes[10] & 0x80 ? colourTable(bytes[10]) : null;
    walk: while (pos < bytes.length) {
      const introducer = bytes[pos++];
      switch (introducer) {
        case 0x3b: // Trailer (section 27).
          break walk;
        case 0x00:
          continue;
        case 0x21: {
          // Extension (sections 23-26).
          need(1);
          const label = bytes[pos++];
          const blocks = readSubBlocks();
          if (label === 0xf9 && blocks.length > 0 && blocks[0].length >= 4) {
            // Graphic control: packed byte, delay in hundredths, transparent index.
            const control = blocks[0];
            disposal = (control[0] >> 2) & 7;
            transparentIndex = control[0] & 1 ? control[3] : -1;
            delay = normalizeFrameDelay((control[1] + 256 * control[2]) / 100);
          } else if (label === 0xff && blocks.length > 0 && latin1(blocks[0], 0, 11) === 'NETSCAPE2.0') {
            const sub = blocks[1];
            if (sub && sub.length >= 3 && sub[0] === 1) loopCount = sub[1] + 256 * sub[2];
          }
          continue;
        }
        case 0x2c: {
          // Image descriptor (section 20), local colour table, image data (section 22).
          need(10);
          const frame = { x: u16(pos), y: u16(pos + 2), width: u16(pos + 4), height: u16(pos + 6) };
          const packed = bytes[pos + 8];
          pos += 9;
          const palette = packed & 0x80 ? colourTable(packed) : globalPalette;
          need(1);
          const minCodeSize = bytes[pos++];
          const blocks = readSubBlocks();
          if (minCodeSize < 1 || minCodeSize > 11) break walk;
          frames.push({ ...frame, delay, disposal, transparentIndex, isInterlaced: (packed & 0x40) !== 0, palette, minCodeSize, blocks });
          delay = DEFAULT_FRAME_DELAY;
          disposal = 0;
          transparentIndex = -1;
          continue;
        }
        default:
          break walk;
      }
    }
  } catch (error) {
    if (!(error instanceof Cut)) throw error;
  }
  if (frames.length === 0) throw new Error('GIF: no whole image');
  return { width, height, loopCount, frames };
}
