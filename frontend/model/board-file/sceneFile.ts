import { decodeBase64, encodeBase64 } from './base64.ts';
import type { BoardDocument } from '../BoardDocument.ts';
import type { SceneColourRecord, SceneItemRecord, SceneRecord } from './SceneRecord.ts';

export { setPngEncoder } from './SceneRecord.ts';

// The ".kolvex" board file: one line of JSON with every picture embedded as
// base64. The writer fixes the key order; the reader validates everything
// before the loader sees it, stopping at the first fault with its path.

/** A board file that cannot be read; the message names the failing value's path. */
export class SceneDecodeError extends Error {
  override readonly name = 'SceneDecodeError';
}

/** Shown when a board's file text would exceed what the page can build as one string. */
export const SCENE_TOO_LARGE_MESSAGE =
  'This board is too large to save as one file. Remove or shrink some pictures and try again.';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** What the save flow adds to the board record. */
export interface SerializeOptions {
  /** 1 board, 2 focus. */
  viewMode?: number;
  /** The focus viewer's current item id. */
  focusCurrentID?: string | null;
}

/**
 * The board file's text. Throws an Error with SCENE_TOO_LARGE_MESSAGE when
 * the engine cannot build a string that long (about 512 M characters in
 * Chromium), before anything is written. serializeSceneBytes writes the
 * same file without that limit.
 */
export function serializeScene(document: BoardDocument, options: SerializeOptions = {}): string {
  try {
    let text = '';
    // Concatenated, not joined: the engine keeps the pieces as a rope and
    // copies the text once, when it is flattened.
    for (const piece of scenePieces(document, options)) text += typeof piece === 'string' ? piece : encodeBase64(piece);
    return text;
  } catch (error) {
    // V8 refuses strings past its length limit with a RangeError ("Invalid
    // string length"); other engines with their own errors of that type.
    if (error instanceof RangeError) throw new Error(SCENE_TOO_LARGE_MESSAGE, { cause: error });
    throw error;
  }
}

/**
 * @internal The board file in order: JSON text, and in its place between
 * quotes each picture's bytes, which the file holds as base64. The text
 * pieces come from JSON.stringify, so they hold no unpaired surrogate
 * (those are escaped) and their UTF-8 bytes are exact.
 */
export function scenePieces(document: BoardDocument, options: SerializeOptions): Array<string | Uint8Array> {
  const record = document.document() as unknown as Record<string, unknown>;
  if (options.viewMode !== undefined) record.viewMode = options.viewMode;
  if (options.focusCurrentID != null) {
    const images = document.items.filter((it) => it.kind === 'image');
    const index = images.findIndex((it) => it.id === options.focusCurrentID);
    if (index >= 0) record.focusImageIndex = index;
    // The reader refuses an id that is no UUID; writing one would make
    // the whole board unreadable, so such an id is left out.
    if (UUID.test(options.focusCurrentID)) record.focusCurrentID = options.focusCurrentID;
  }
  const { items, ...rest } = record;
  const [before, after] = splitAt(rest, 'boardFlipped');
  const pieces = new Pieces();
  pieces.text(`${objectStart(before)},"items":[`);
  (items as Record<string, unknown>[]).forEach((item, i) => {
    if (i > 0) pieces.text(',');
    itemPieces(item, pieces);
  });
  pieces.text(`]${objectRest(after)}`);
  return pieces.list;
}

/** A list of pieces in which neighbouring texts are merged. */
class Pieces {
  readonly list: Array<string | Uint8Array> = [];

  text(text: string): void {
    const last = this.list.length - 1;
    if (last >= 0 && typeof this.list[last] === 'string') this.list[last] += text;
    else this.list.push(text);
  }

  bytes(bytes: Uint8Array): void {
    this.list.push(bytes);
  }
}

// The file is put together from pieces so the pictures' base64 (nearly all
// of a board's bytes) is never scanned again by JSON.stringify: it holds
// only alphabet characters and needs no escaping. The pieces keep the key
// order of the record.

/** The record's keys before `key` and from `key` on, in order. */
function splitAt(record: Record<string, unknown>, key: string): [Record<string, unknown>, Record<string, unknown>] {
  const before: Record<string, unknown> = {};
  const after: Record<string, unknown> = {};
  let seen = false;
  for (const [k, v] of Object.entries(record)) {
    if (k === key) seen = true;
    (seen ? after : before)[k] = v;
  }
  return [before, after];
}

/** `{"a":1,"b":2` of a non-empty record: its JSON without the closing brace. */
function objectStart(record: Record<string, unknown>): string {
  return JSON.stringify(record).slice(0, -1);
}

/** `,"c":3}` of a record, or `}` when it is empty. */
function objectRest(record: Record<string, unknown>): string {
  const text = JSON.stringify(record);
  return text === '{}' ? '}' : `,${text.slice(1)}`;
}

function itemPieces(item: Record<string, unknown>, pieces: Pieces): void {
  if (!(item.imageData instanceof Uint8Array)) return pieces.text(JSON.stringify(item));
  const [before, after] = splitAt(item, 'imageData');
  delete after.imageData;
  pieces.text(`${objectStart(before)},"imageData":"`);
  pieces.bytes(item.imageData);
  pieces.text(`"${objectRest(after)}`);
}

/** Reads and validates a board file's text; throws SceneDecodeError. */
export function parseScene(text: string): SceneRecord {
  const { text: small, slots } = liftImageData(text);
  return parseLifted(small, slots, () => text);
}

/**
 * @internal Parses and validates a file's text whose pictures were lifted
 * into slots (a slot without bytes holds data that is no canonical base64).
 * `wholeText` answers the file's text as written, for a JSON fault's
 * message; it is only asked when slots were lifted.
 */
export function parseLifted(small: string, slots: ReadonlyMap<string, Uint8Array | null>, wholeText: () => string): SceneRecord {
  let value: unknown;
  try {
    value = JSON.parse(small);
  } catch (error) {
    throw new SceneDecodeError(`invalid JSON: ${slots.size === 0 ? jsonFault(error) : wholeTextFault(wholeText, error)}`);
  }
  liftedSlots = slots;
  try {
    return validateScene(value);
  } finally {
    liftedSlots = null;
  }
}

/**
 * The JSON reader's description of the fault in the file as written:
 * positions in the message must refer to that text, not to the text with
 * its pictures lifted out. A text too long for the engine keeps the
 * lifted text's description.
 */
function wholeTextFault(wholeText: () => string, liftedError: unknown): string {
  try {
    JSON.parse(wholeText());
  } catch (error) {
    if (!(error instanceof RangeError)) return jsonFault(error);
  }
  return jsonFault(liftedError);
}

/** The reader's description of a JSON fault. */
function jsonFault(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Reading, the pictures' base64 is lifted out of the text before JSON.parse
// sees it, so the parser never copies hundreds of megabytes of strings. A
// value is lifted only where the writer puts it and only when it is
// canonical base64 already: `"imageData":"` straight after "{" or "," (a
// quote after either is never inside a string, where quotes are escaped),
// up to the next quote. Its place gets a slot name with a random nonce that
// no file can contain; everything else is parsed exactly as written.
/** @internal */
export const IMAGE_DATA_KEY = '"imageData":"';
const SLOT_PREFIX = 'kolvex-slot:';
let liftedSlots: ReadonlyMap<string, Uint8Array | null> | null = null;

/** @internal The name of the slot number `index` of one reading. */
export function slotName(nonce: string, index: number): string {
  return `${SLOT_PREFIX}${nonce}:${index}`;
}

/** @internal A nonce no file can contain, for one reading's slot names. */
export function randomNonce(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** @internal The text with canonical image data replaced by slot names, and the slots' bytes. */
export function liftImageData(text: string): { text: string; slots: Map<string, Uint8Array> } {
  const slots = new Map<string, Uint8Array>();
  const pieces: string[] = [];
  let nonce = '';
  let copied = 0;
  let at = text.indexOf(IMAGE_DATA_KEY);
  while (at > 0) {
    const before = text.charCodeAt(at - 1);
    const valueStart = at + IMAGE_DATA_KEY.length;
    const valueEnd = text.indexOf('"', valueStart);
    if (valueEnd < 0) break;
    if (before === 0x2c || before === 0x7b) {
      const bytes = decodeBase64(text.slice(valueStart, valueEnd));
      if (bytes) {
        nonce ||= randomNonce();
        const slot = slotName(nonce, slots.size);
        slots.set(slot, bytes);
        pieces.push(text.slice(copied, valueStart), slot);
        copied = valueEnd;
      }
    }
    at = text.indexOf(IMAGE_DATA_KEY, valueEnd);
  }
  if (slots.size === 0) return { text, slots };
  pieces.push(text.slice(copied));
  return { text: pieces.join(''), slots };
}

type Json = Record<string, unknown>;

function fail(path: string, expected: string): never {
  throw new SceneDecodeError(`${path}: expected ${expected}`);
}

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function present(obj: Json, key: string): boolean {
  return Object.hasOwn(obj, key) && obj[key] !== null;
}

function required(obj: Json, key: string, path: string): unknown {
  if (!present(obj, key)) throw new SceneDecodeError(`${path}.${key}: missing required key`);
  return obj[key];
}

/** The required key's value, checked at its own path. */
function field<T>(obj: Json, key: string, path: string, check: (value: unknown, path: string) => T): T {
  return check(required(obj, key, path), `${path}.${key}`);
}

function finiteNumber(value: unknown, path: string): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) fail(path, 'a finite number');
  return value;
}

function integer(value: unknown, path: string): number {
  const n = finiteNumber(value, path);
  if (!Number.isInteger(n)) fail(path, 'an integer');
  return n;
}

function string(value: unknown, path: string): string {
  if (typeof value !== 'string') fail(path, 'a string');
  return value;
}

function boolean(value: unknown, path: string): boolean {
  if (typeof value !== 'boolean') fail(path, 'a boolean');
  return value;
}

function object(value: unknown, path: string): Json {
  if (!isObject(value)) fail(path, 'an object');
  return value;
}

function array(value: unknown, path: string, expected = 'an array'): unknown[] {
  if (!Array.isArray(value)) fail(path, expected);
  return value;
}

function numbers(value: unknown, path: string, expected = 'an array of numbers'): number[] {
  return array(value, path, expected).map((n, i) => finiteNumber(n, `${path}[${i}]`));
}

function colour(value: unknown, path: string): SceneColourRecord {
  const obj = object(value, path);
  return {
    r: field(obj, 'r', path, finiteNumber),
    g: field(obj, 'g', path, finiteNumber),
    b: field(obj, 'b', path, finiteNumber),
    a: field(obj, 'a', path, finiteNumber),
  };
}

function strokes(value: unknown, path: string): number[][][] {
  return array(value, path, 'an array of strokes').map((stroke, s) =>
    array(stroke, `${path}[${s}]`, 'an array of points').map((point, p) => numbers(point, `${path}[${s}][${p}]`)),
  );
}

type Check = (value: unknown, path: string) => unknown;

const base64: Check = (value, path) => {
  const text = string(value, path);
  const bytes = liftedSlots?.has(text) ? liftedSlots.get(text) : decodeBase64(text);
  return bytes ?? fail(path, 'a canonical base64 string');
};
const uuid: Check = (value, path) => {
  const text = string(value, path);
  if (!UUID.test(text)) fail(path, 'a UUID string');
  return text.toLowerCase();
};

// The optional item keys in the order they are checked.
const OPTIONAL_ITEM_KEYS: ReadonlyArray<[string, Check]> = [
  ['cardRotation', finiteNumber],
  ['flipX', boolean],
  ['contentZoom', finiteNumber],
  ['contentScale', (v, p) => numbers(v, p)],
  ['contentOffset', (v, p) => numbers(v, p)],
  ['focusZoom', finiteNumber],
  ['focusRotation', finiteNumber],
  ['focusPan', (v, p) => numbers(v, p)],
  ['focusFlipX', boolean],
  ['focusFlipAxis', finiteNumber],
  ['focusInitialized', boolean],
  ['sourcePath', string],
  ['imageUTI', string],
  ['imageData', base64],
  ['text', string],
  ['fontSize', finiteNumber],
  ['noteAlignment', integer],
  ['strokes', strokes],
  ['strokeColor', colour],
  ['strokeWidth', finiteNumber],
  ['playbackFrame', integer],
  ['playbackSpeed', finiteNumber],
];

const OPTIONAL_ROOT_KEYS: ReadonlyArray<[string, Check]> = [
  ['viewMode', integer],
  ['focusImageIndex', integer],
  ['focusCurrentID', uuid],
  ['boardFlipped', boolean],
  ['flipCenterX', finiteNumber],
];

function item(value: unknown, path: string): SceneItemRecord {
  const obj = object(value, path);
  const req = (key: string, check: Check) => field(obj, key, path, check);
  const record: Json = {
    kind: req('kind', string),
    cx: req('cx', finiteNumber),
    cy: req('cy', finiteNumber),
    w: req('w', finiteNumber),
    h: req('h', finiteNumber),
    rotation: req('rotation', finiteNumber),
    opacity: req('opacity', finiteNumber),
    grayscale: req('grayscale', boolean),
    bilinear: req('bilinear', boolean),
    name: req('name', string),
    crop: field(obj, 'crop', path, (v, p) => numbers(v, p, 'an array')),
  };
  for (const [key, check] of OPTIONAL_ITEM_KEYS) {
    if (present(obj, key)) record[key] = check(obj[key], `${path}.${key}`);
  }
  return record as unknown as SceneItemRecord;
}

/**
 * Checks a parsed board file and returns its record: "imageData" decoded to
 * bytes, "focusCurrentID" lower-cased, absent or null optional keys left
 * out. Throws SceneDecodeError at the first fault.
 */
export function validateScene(value: unknown): SceneRecord {
  const root = object(value, '$');
  const record: Json = {
    format: field(root, 'format', '$', string),
    background: field(root, 'background', '$', colour),
  };
  const camera = field(root, 'camera', '$', object);
  record.camera = {
    cx: field(camera, 'cx', '$.camera', finiteNumber),
    cy: field(camera, 'cy', '$.camera', finiteNumber),
    zoom: field(camera, 'zoom', '$.camera', finiteNumber),
  };
  record.items = field(root, 'items', '$', array).map((it, i) => item(it, `$.items[${i}]`));
  for (const [key, check] of OPTIONAL_ROOT_KEYS) {
    if (present(root, key)) record[key] = check(root[key], `$.${key}`);
  }
  return record as unknown as SceneRecord;
}
