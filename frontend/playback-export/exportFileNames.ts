// Names of exported picture files: safe on every file system, unique in
// their folder, with an extension that says what the bytes are.
import { sniffHeic } from '../model/decoding/sniffContainer.ts';

/** Characters a stem keeps at most; counted in code points so no emoji is cut in half. */
export const STEM_MAX_CHARS = 120;
/** Bytes a stem keeps at most in UTF-8: Linux allows 255 for the whole name, extension and " (k)" included. */
export const STEM_MAX_UTF8_BYTES = 200;
/** The highest counter tried for a free name. */
export const MAX_NAME_COUNTER = 9999;

const DEVICE_NAMES = new Set([
  'con', 'prn', 'aux', 'nul',
  ...Array.from({ length: 9 }, (_, i) => `com${i + 1}`),
  ...Array.from({ length: 9 }, (_, i) => `lpt${i + 1}`),
]);

// Characters Windows and some Linux file systems refuse in names, and control characters.
const UNSAFE_CHARS = /[<>:"/\\|?*\u0000-\u001f\u007f]/g;

/** Bytes a code point takes in UTF-8; a lone surrogate is written as U+FFFD, 3 bytes. */
function utf8Length(codePoint: number): number {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

/**
 * The longest start of `text` within both limits, cut between code points.
 * Counted, not encoded: encoding each character made this most of an image
 * export's time (2,000 names, 17-60 ms).
 */
function cutStem(text: string, maxChars: number, maxBytes: number): string {
  let end = 0;
  let chars = 0;
  let bytes = 0;
  while (end < text.length && chars < maxChars) {
    const codePoint = text.codePointAt(end)!;
    bytes += utf8Length(codePoint);
    if (bytes > maxBytes) break;
    chars++;
    end += codePoint > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

/** How much of the cleaning a stem needs: none, only the cut, or all of it. */
type StemState = 'clean' | 'cut' | 'dirty';

/**
 * Whether a UTF-16 unit beyond ASCII is white space as trim() and /\s/
 * see it (the space separators, the line and paragraph separators and the
 * byte order mark): asked without a regular expression, which cost the
 * most of a name's checks.
 */
export function isWideSpace(c: number): boolean {
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// ASCII characters a stem cannot keep: control characters and those that
// Windows and some Linux file systems refuse, as UNSAFE_CHARS has them.
// Looked up, as eleven comparisons per character cost more than the rest
// of a clean name's checks.
const UNSAFE_ASCII = (() => {
  const table = new Uint8Array(128);
  for (let c = 0; c < 128; c++) if (c < 0x20 || c === 0x7f || '<>:"/\\|?*'.includes(String.fromCharCode(c))) table[c] = 1;
  return table;
})();

/**
 * Whether a stem (the first `end` characters of `text`) is already safe,
 * so most names skip the replacements (and short ones the cut too),
 * which cost more than the rest of an export: no unsafe or control
 * character, and neither end a dot, a space or other white space that
 * trimming would take.
 */
function stemState(text: string, end: number): StemState {
  if (end === 0) return 'dirty';
  const first = text.charCodeAt(0);
  const last = text.charCodeAt(end - 1);
  if (first === 0x2e || first === 0x20 || last === 0x2e || last === 0x20) return 'dirty';
  if ((first >= 0x80 && isWideSpace(first)) || (last >= 0x80 && isWideSpace(last))) return 'dirty';
  let bytes = 0;
  for (let i = 0; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0x80) bytes += c < 0x800 ? 2 : 3;
    else if (UNSAFE_ASCII[c] === 1) return 'dirty';
    else bytes++;
  }
  // Each UTF-16 unit counted as a character of up to 3 bytes overstates
  // (a surrogate pair is one of 4): within both limits so, the cut keeps all.
  return end <= STEM_MAX_CHARS && bytes <= STEM_MAX_UTF8_BYTES ? 'clean' : 'cut';
}

/** A name made safe as a file stem: its extension removed, unsafe characters replaced, cut, never empty or a device name. */
export function sanitizeFileName(name: string): string {
  const dot = lastDot(name);
  let stem = dot >= 0 ? name.slice(0, dot) : name;
  const state = stemState(stem, stem.length);
  if (state === 'dirty') {
    stem = stem.trim().replace(UNSAFE_CHARS, '-');
    stem = stem.replace(/^\.+/, '').replace(/[. ]+$/, '');
  }
  if (state !== 'clean') {
    stem = cutStem(stem, STEM_MAX_CHARS, STEM_MAX_UTF8_BYTES);
    stem = stem.replace(/[. ]+$/, '');
  }
  if (stem === '') return 'Image';
  return stem.length <= 4 && DEVICE_NAMES.has(stem.toLowerCase()) ? `${stem}-` : stem;
}

/** The file name for a counter: 1 is the bare stem, k ≥ 2 adds " (k)". */
export function numberedFileName(stem: string, extension: string, k: number): string {
  const ext = extension === '' ? 'png' : extension;
  return k <= 1 ? `${stem}.${ext}` : `${stem} (${k}).${ext}`;
}

/**
 * Names up to this many UTF-16 units fit both stem limits whatever they
 * hold: no unit takes more than 3 bytes in UTF-8 (a surrogate pair 4 for
 * two), so they need no counting.
 */
const SHORT_NAME = Math.min(STEM_MAX_CHARS, Math.floor(STEM_MAX_UTF8_BYTES / 3));

/** Whether a stem's end character (a UTF-16 unit) is one trimming would take: a dot, a space, or other white space. */
function trimmedEnd(c: number): boolean {
  return c === 0x2e || c === 0x20 || (c >= 0x80 && isWideSpace(c));
}

/**
 * The name's file name at counter 1, as numberedFileName(sanitizeFileName(name),
 * extension, 1) makes it. A name whose stem is clean keeps it as it is: the
 * name itself where it ends in "." + extension already, so no string is
 * made, else the stem and the extension put together once (a camera's
 * "IMG_0017.JPG" as "IMG_0017.jpg"). Building the stem and the name again
 * was most of what an export to memory did beside its writes; a short
 * name's last dot is found from its end and only its stem is scanned, as
 * further passes cost more than half of what a write does.
 */
export function firstFileName(name: string, extension: string): string {
  const ext = extension === '' ? 'png' : extension;
  const length = name.length;
  if (length <= SHORT_NAME) {
    // Found from the end, the last dot leaves only the stem to scan; the
    // extension after it, whatever it holds, is dropped or kept whole.
    const last = lastDot(name);
    if (last > 4 && cleanShortStem(name, last)) return hasExtension(name, last, ext) ? name : name.slice(0, last + 1) + ext;
    let dot = -1;
    let i = 0;
    for (; i < length; i++) {
      const c = name.charCodeAt(i);
      if (c >= 0x80) continue;
      if (UNSAFE_ASCII[c] === 1) break;
      if (c === 0x2e) dot = i;
    }
    const end = dot >= 0 ? dot : length;
    // Stems of four characters or fewer may be device names: the whole road.
    if (i === length && end > 4 && !trimmedEnd(name.charCodeAt(0)) && !trimmedEnd(name.charCodeAt(end - 1))) return withCleanStem(name, dot, ext);
    return numberedFileName(sanitizeFileName(name), ext, 1);
  }
  const dot = lastDot(name);
  const end = dot >= 0 ? dot : length;
  if (end > 4 && stemState(name, end) === 'clean') return withCleanStem(name, dot, ext);
  return numberedFileName(sanitizeFileName(name), ext, 1);
}

/** Whether the first `end` units of a short name (at least one) are a clean stem: no unsafe ASCII, neither end one that trimming takes. */
function cleanShortStem(name: string, end: number): boolean {
  if (trimmedEnd(name.charCodeAt(0)) || trimmedEnd(name.charCodeAt(end - 1))) return false;
  for (let i = 0; i < end; i++) {
    const c = name.charCodeAt(i);
    if (c < 0x80 && UNSAFE_ASCII[c] === 1) return false;
  }
  return true;
}

/**
 * Whether what follows the name's dot at `dot` is exactly `ext`, the dot
 * then the name's last: an extension holding a dot never is its last
 * part. Compared by hand, as endsWith cost more.
 */
function hasExtension(name: string, dot: number, ext: string): boolean {
  if (name.length - dot - 1 !== ext.length) return false;
  for (let j = 0; j < ext.length; j++) {
    const c = ext.charCodeAt(j);
    if (c === 0x2e || name.charCodeAt(dot + 1 + j) !== c) return false;
  }
  return true;
}

/** The file name of a name whose stem (before its last dot at `dot`, or all of it) is clean: the stem kept, the extension put after it. */
function withCleanStem(name: string, dot: number, ext: string): string {
  if (dot < 0) return `${name}.${ext}`;
  return hasExtension(name, dot, ext) ? name : name.slice(0, dot + 1) + ext;
}

/**
 * Where the name's last dot is, or -1: looked for by hand, as lastIndexOf
 * took longer than the rest of a clean name's checks.
 */
function lastDot(name: string): number {
  for (let i = name.length - 1; i >= 0; i--) if (name.charCodeAt(i) === 0x2e) return i;
  return -1;
}

// What lower-casing does to each UTF-16 code unit beyond ASCII, learnt on
// first sight: 0 not yet known, 1 keeps it, 2 changes it.
let caseChanges: Uint8Array | null = null;

/**
 * The name's lower-case form, by which names are compared, as
 * name.toLowerCase() makes it; the name itself, no new string, when
 * lower-casing changes none of its characters. A character lower-casing
 * leaves alone also stays in any context (the one rule that looks at
 * context, the final sigma, is for a capital); characters beyond the
 * basic plane are left to toLowerCase.
 */
export function caseKey(name: string): string {
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i);
    if (c < 0x80) {
      if (c >= 0x41 && c <= 0x5a) return name.toLowerCase();
      continue;
    }
    if (c >= 0xd800 && c <= 0xdfff) return name.toLowerCase();
    const changes = (caseChanges ??= new Uint8Array(0x10000));
    if (changes[c] === 0) {
      const one = String.fromCharCode(c);
      changes[c] = one.toLowerCase() === one ? 1 : 2;
    }
    if (changes[c] === 2) return name.toLowerCase();
  }
  return name;
}

/**
 * The first of stem.ext, "stem (2).ext", … that is neither among the used
 * names (lower case) nor existing in the target; its lower-case form is
 * added to the used names. Throws after the counter reaches 9999.
 */
export async function uniqueFileName(
  stem: string,
  extension: string,
  used: Set<string>,
  exists: (name: string) => Promise<boolean>,
): Promise<string> {
  for (let k = 1; k <= MAX_NAME_COUNTER; k++) {
    const name = numberedFileName(stem, extension, k);
    const key = name.toLowerCase();
    if (used.has(key)) continue;
    if (await exists(name)) continue;
    used.add(key);
    return name;
  }
  throw new Error(`No free file name for ${stem}.${extension === '' ? 'png' : extension}`);
}

const UTF8 = new TextDecoder('utf-8');

/** The extension named by the bytes' first bytes, or null; needs at least 8 bytes. */
export function sniffImageExtension(bytes: Uint8Array): string | null {
  if (bytes.length < 8) return null;
  const b = bytes;
  if (b[0] === 137 && b[1] === 80 && b[2] === 78 && b[3] === 71) return 'png';
  if (b[0] === 255 && b[1] === 216) return 'jpg';
  if (b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return 'gif';
  if (b[0] === 0x42 && b[1] === 0x4d) return 'bmp';
  if ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42) || (b[0] === 0x4d && b[1] === 0x4d && b[3] === 42)) return 'tiff';
  if (ascii(b, 0, 4) === 'RIFF' && b.length >= 12 && ascii(b, 8, 12) === 'WEBP') return 'webp';
  // HEIC bytes kept from an old board are written as what they are, never as ".png".
  if (sniffHeic(b)) return heifBrand(b) ? 'heif' : 'heic';
  const head = UTF8.decode(b.subarray(0, 256)).trimStart();
  if (head.startsWith('<svg') || head.startsWith('<?xml')) return 'svg';
  return null;
}

function ascii(bytes: Uint8Array, start: number, end: number): string {
  return String.fromCharCode(...bytes.subarray(start, end));
}

// ISO/IEC 23008-12: "mif1" and "msf1" are the generic HEIF brands; the
// others name HEVC-coded HEIC.
function heifBrand(bytes: Uint8Array): boolean {
  const brand = ascii(bytes, 8, 12).toLowerCase();
  return brand === 'mif1' || brand === 'msf1';
}

const TYPE_EXTENSIONS: ReadonlyMap<string, string> = new Map([
  ['public.png', 'png'],
  ['public.jpeg', 'jpg'],
  ['com.compuserve.gif', 'gif'],
  ['org.webmproject.webp', 'webp'],
  ['public.svg-image', 'svg'],
  ['com.microsoft.bmp', 'bmp'],
  ['public.tiff', 'tiff'],
  ['public.heic', 'heic'],
  ['public.heif', 'heif'],
  // The identifiers our own import records for these formats.
  ['public.gif', 'gif'],
  ['public.webp', 'webp'],
  ['public.bmp', 'bmp'],
  ['public.svg', 'svg'],
]);

/** The extension of a source path's last part: 1 to 10 ASCII letters or digits, lower-cased; else null. */
export function pathExtension(path: string): string | null {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = path.slice(dot + 1);
  // A source path comes from outside (a board file): anything but a short
  // plain extension could carry separators or control characters into a name.
  return /^[A-Za-z0-9]{1,10}$/.test(ext) ? ext.toLowerCase() : null;
}

/** The extension for stored picture bytes: sniffed, else from the type identifier, else from the source path, else "png". */
export function imageExtension(bytes: Uint8Array, typeIdentifier: string | null, path: string | null): string {
  return (
    sniffImageExtension(bytes) ??
    (typeIdentifier ? TYPE_EXTENSIONS.get(typeIdentifier.toLowerCase()) : undefined) ??
    (path ? pathExtension(path) : null) ??
    'png'
  );
}
