import { latin1, sniffContainer } from './sniffContainer.ts';

// Reads a picture's pixel size from its header alone. The bytes are
// untrusted: every read is bounds-checked, 32-bit lengths are unsigned and
// every walk moves strictly forward. A size that is zero, not finite (an SVG
// width of 400 digits reads as Infinity) or above MAX_PROBED_PIXELS is
// answered as unknown, so no caller sizes anything from it.

const SVG_WINDOW = 8192;

/** The largest canvas area both engines draw (16384 × 16384); no picture above it can be shown. */
export const MAX_PROBED_PIXELS = 268_435_456;

function sane(size: { width: number; height: number } | null): { width: number; height: number } | null {
  if (!size) return null;
  const { width, height } = size;
  if (!Number.isFinite(width) || !Number.isFinite(height) || !(width > 0) || !(height > 0)) return null;
  return width * height <= MAX_PROBED_PIXELS ? size : null;
}

/** The picture's pixel size from its header, or null when the header does not tell. */
export function probeImageSize(bytes: Uint8Array): { width: number; height: number } | null {
  return sane(readHeaderSize(bytes));
}

function readHeaderSize(bytes: Uint8Array): { width: number; height: number } | null {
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

/**
 * The EXIF orientation a JPEG's segments before its frame header give (1
 * when none does), or null for bytes that hold no JPEG frame header.
 */
export function jpegOrientation(bytes: Uint8Array): number | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  return scanJpeg(bytes, new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength))?.orientation ?? null;
}

function probeJpeg(bytes: Uint8Array, view: DataView): { width: number; height: number } | null {
  const found = scanJpeg(bytes, view);
  if (!found) return null;
  const { width, height, orientation } = found;
  // Both engines decode with the EXIF orientation applied; orientations
  // 5 to 8 turn the picture by a quarter, so the shown size is swapped.
  return orientation >= 5 && orientation <= 8 ? { width: height, height: width } : { width, height };
}

function scanJpeg(bytes: Uint8Array, view: DataView): { width: number; height: number; orientation: number } | null {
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
      return { width, height, orientation };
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

// The root element's attributes (the first "<svg" tag), or null when the
// window holds none. Attribute values may hold ">" inside their quotes.
function svgRootAttributes(text: string): { attributes: Map<string, string>; end: number; nameEnd: number } | null {
  const open = /<svg(?=[\s/>])/i.exec(text);
  if (!open) return null;
  const attributes = new Map<string, string>();
  const attribute = /\s*([^\s=/>]+)\s*(?:=\s*("[^"]*"|'[^']*'|[^\s/>]+))?|\s*(\/?>)/y;
  attribute.lastIndex = open.index + open[0].length;
  for (;;) {
    const m = attribute.exec(text);
    if (!m) return null;
    if (m[3]) return { attributes, end: m.index, nameEnd: open.index + open[0].length };
    const value = m[2] ?? '';
    attributes.set(m[1].toLowerCase(), /^["']/.test(value) ? value.slice(1, -1) : value);
  }
}

// A length in user units: a number, optionally in "px". Percentages and
// other units say nothing about the picture's own size.
function svgLength(value: string | undefined): number | null {
  const m = value === undefined ? null : /^\s*([0-9]*\.?[0-9]+(?:e[+-]?[0-9]+)?)\s*(?:px)?\s*$/i.exec(value);
  return m ? Number(m[1]) : null;
}

function svgViewBox(value: string | undefined): { width: number; height: number } | null {
  const parts = value?.trim().split(/[\s,]+/).map(Number);
  if (!parts || parts.length !== 4 || !parts.every(Number.isFinite)) return null;
  return { width: parts[2], height: parts[3] };
}

/**
 * The size of an SVG: the root's width and height when it carries both;
 * otherwise its viewBox size (a side the root does give keeps the viewBox's
 * aspect ratio); otherwise unknown.
 */
function probeSvg(text: string): { width: number; height: number } | null {
  const root = svgRootAttributes(text);
  if (!root) return null;
  const width = svgLength(root.attributes.get('width'));
  const height = svgLength(root.attributes.get('height'));
  if (width !== null && height !== null) return { width, height };
  const box = svgViewBox(root.attributes.get('viewbox'));
  if (!box || !(box.width > 0 && box.height > 0)) return null;
  if (width !== null) return { width, height: (width * box.height) / box.width };
  if (height !== null) return { width: (height * box.width) / box.height, height };
  return box;
}

/**
 * The SVG with its probed size written on a root that carries none (only a
 * viewBox), so every engine decodes it at that natural size; Chromium and
 * WebKitGTK otherwise pick different ones. Other bytes come back as they are.
 */
export function svgWithRootSize(bytes: Uint8Array): Uint8Array {
  const text = latin1(bytes, 0, SVG_WINDOW);
  const root = svgRootAttributes(text);
  if (!root || (root.attributes.has('width') && root.attributes.has('height'))) return bytes;
  const size = sane(probeSvg(text));
  if (!size) return bytes;
  const added: string[] = [];
  if (!root.attributes.has('width')) added.push(`width="${size.width}"`);
  if (!root.attributes.has('height')) added.push(`height="${size.height}"`);
  const insert = new TextEncoder().encode(` ${added.join(' ')}`);
  const out = new Uint8Array(bytes.length + insert.length);
  out.set(bytes.subarray(0, root.nameEnd));
  out.set(insert, root.nameEnd);
  out.set(bytes.subarray(root.nameEnd), root.nameEnd + insert.length);
  return out;
}
