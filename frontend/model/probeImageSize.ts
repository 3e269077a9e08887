import { latin1, sniffContainer } from './sniffContainer.ts';

// Reads a picture's pixel size from its header alone. The bytes are
// untrusted: every read is bounds-checked, 32-bit lengths are unsigned and
// every walk moves strictly forward.
//
// A GIF or JPEG header, or SVG attributes, may give 0 (or NaN for odd SVG
// numbers): callers treat a size that is not positive as unknown.

const SVG_WINDOW = 8192;

/** The picture's pixel size from its header, or null when the header does not tell. */
export function probeImageSize(bytes: Uint8Array): { width: number; height: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  switch (sniffContainer(bytes)) {
    case 'png': {
      // PNG IHDR: width and height are big-endian at bytes 16 and 20.
      if (bytes.length < 24) return null;
      const width = view.getUint32(16, false);
      const height = view.getUint32(20, false);
      return width > 0 && height > 0 ? { width, height } : null;
    }
    case 'gif':
      // GIF logical screen descriptor: little-endian at bytes 6 and 8.
      if (bytes.length < 10) return null;
      return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
    case 'bmp': {
      // BITMAPINFOHEADER: signed little-endian; a negative height is top-down.
      if (bytes.length < 26) return null;
      const width = Math.abs(view.getInt32(18, true));
      const height = Math.abs(view.getInt32(22, true));
      return width > 0 && height > 0 ? { width, height } : null;
    }
    case 'webp':
      return probeWebp(bytes, view);
    case 'jpeg':
      return probeJpeg(bytes, view);
    case 'svg':
      return probeSvg(latin1(bytes, 0, SVG_WINDOW));
    case 'tiff':
      // A TIFF's size is known only after decoding.
      return null;
    case null:
      return null;
  }
}

function uint24le(bytes: Uint8Array, at: number): number {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
}

function probeWebp(bytes: Uint8Array, view: DataView): { width: number; height: number } | null {
  if (bytes.length < 30) return null;
  switch (latin1(bytes, 12, 16)) {
    case 'VP8X':
      // Extended format: canvas width − 1 and height − 1, 24 bits each.
      return { width: 1 + uint24le(bytes, 24), height: 1 + uint24le(bytes, 27) };
    case 'VP8L': {
      // Lossless bitstream header: 14-bit width − 1 and height − 1 after the signature byte.
      const [b0, b1, b2, b3] = [bytes[21], bytes[22], bytes[23], bytes[24]];
      return {
        width: 1 + ((b1 & 63) * 256 + b0),
        height: 1 + ((b3 & 15) * 1024 + b2 * 4 + (b1 & 192) / 64),
      };
    }
    case 'VP8 ': {
      // Lossy key frame header: 14-bit sizes after the start code.
      const width = view.getUint16(26, true) & 0x3fff;
      const height = view.getUint16(28, true) & 0x3fff;
      return width > 0 && height > 0 ? { width, height } : null;
    }
    default:
      return null;
  }
}

function probeJpeg(bytes: Uint8Array, view: DataView): { width: number; height: number } | null {
  let orientation = 1;
  let pos = 2;
  while (pos + 9 < bytes.length) {
    if (bytes[pos] !== 0xff) {
      pos += 1;
      continue;
    }
    const marker = bytes[pos + 1];
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      // Markers without a segment (SOI, TEM, RSTn).
      pos += 2;
      continue;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      // SOFn: precision, then height and width, big-endian.
      const height = view.getUint16(pos + 5, false);
      const width = view.getUint16(pos + 7, false);
      // Both engines decode with the EXIF orientation applied; orientations
      // 5 to 8 turn the picture by a quarter, so the shown size is swapped.
      return orientation >= 5 && orientation <= 8 ? { width: height, height: width } : { width, height };
    }
    const length = view.getUint16(pos + 2, false);
    if (marker === 0xe1) orientation = exifOrientation(bytes, pos + 4, Math.min(pos + 2 + length, bytes.length)) ?? orientation;
    pos += 2 + length;
  }
  return null;
}

/**
 * The orientation tag (0x0112) of IFD0 of an EXIF APP1 payload between
 * start and end (EXIF 2.3, section 4.6), or null when there is none.
 * @internal
 */
export function exifOrientation(bytes: Uint8Array, start: number, end: number): number | null {
  if (end - start < 14 || latin1(bytes, start, start + 6) !== 'Exif\0\0') return null;
  const tiff = start + 6;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // The TIFF header names the byte order: "II" little-endian, "MM" big-endian.
  const order = latin1(bytes, tiff, tiff + 2);
  if (order !== 'II' && order !== 'MM') return null;
  const little = order === 'II';
  if (view.getUint16(tiff + 2, little) !== 42) return null;
  const ifd = tiff + view.getUint32(tiff + 4, little);
  if (ifd + 2 > end) return null;
  const count = view.getUint16(ifd, little);
  for (let i = 0; i < count; i++) {
    const entry = ifd + 2 + i * 12;
    if (entry + 12 > end) return null;
    if (view.getUint16(entry, little) === 0x0112) return view.getUint16(entry + 8, little);
  }
  return null;
}

function probeSvg(text: string): { width: number; height: number } | null {
  const width = /\bwidth\s*=\s*["']?([0-9.]+)/i.exec(text);
  const height = /\bheight\s*=\s*["']?([0-9.]+)/i.exec(text);
  if (width && height) return { width: Number(width[1]), height: Number(height[1]) };
  const viewBox = /viewBox\s*=\s*["']\s*[-0-9.]+[\s,]+[-0-9.]+[\s,]+([-0-9.]+)[\s,]+([-0-9.]+)/i.exec(text);
  if (viewBox) return { width: Number(viewBox[1]), height: Number(viewBox[2]) };
  return null;
}
