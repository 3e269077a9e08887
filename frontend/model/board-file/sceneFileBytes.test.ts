import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { AnimationInfo } from '../animation/AnimationInfo.ts';
import { BoardDocument } from '../BoardDocument.ts';
import { BoardItem } from '../BoardItem.ts';
import { parseScene, SceneDecodeError, serializeScene, type SerializeOptions } from './sceneFile.ts';
import { parseSceneBytes, SceneBytesReader, SCENE_CHUNK_BYTES, serializeSceneBytes, serializeSceneBytesInSlices } from './sceneFileBytes.ts';
import { setPngEncoder, type SceneRecord } from './SceneRecord.ts';

const SCENES = join(import.meta.dirname, '../../selftest/samples/scenes');
const sampleBoards = readdirSync(SCENES)
  .filter((name) => name.endsWith('.kolvex'))
  .map((name) => [name, readFileSync(join(SCENES, name))] as const);

function concat(chunks: Uint8Array[]): Buffer {
  return Buffer.concat(chunks);
}

/** The UTF-8 bytes of the text writer's file. */
function textFileBytes(doc: BoardDocument, options: SerializeOptions): Buffer {
  return Buffer.from(new TextEncoder().encode(serializeScene(doc, options)));
}

// A small deterministic generator (mulberry32), so a failing board can be rebuilt.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Characters that need care in the file: escapes, multi-byte UTF-8 of every
// length, surrogate pairs and unpaired surrogates (written as \u escapes).
const CHARACTERS = ['a', 'Z', ' ', '"', '\\', '/', '\n', '\u0001', '\u001f', '\u007f', 'é', 'ß', '日', '€', '\u2028', '\uffff', '😀', '\ud800', '\udfff', '\udbff', '\udc00'];
const NUMBERS = [0, -0, 1, -1, 256, 0.1, 0.7853981634, 1e-7, 1e21, -1e-300, 123456.789, Number.MAX_VALUE, NaN, Infinity];

function randomBoard(seed: number): { doc: BoardDocument; options: SerializeOptions } {
  const next = random(seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)];
  const text = (max: number) => Array.from({ length: Math.floor(next() * max) }, () => pick(CHARACTERS)).join('');
  const number = () => (next() < 0.5 ? pick(NUMBERS) : (next() - 0.5) * 10 ** Math.floor(next() * 12 - 4));
  const doc = new BoardDocument();
  doc.camera = { center: { x: number(), y: number() }, zoom: number() };
  doc.background = { r: number(), g: number(), b: number(), a: number() };
  doc.boardFlipped = next() < 0.5;
  doc.flipCenterX = number();
  const count = Math.floor(next() * 6);
  for (let i = 0; i < count; i++) {
    const item = new BoardItem(next() < 0.3 ? 'note' : 'image');
    item.name = text(12);
    item.text = text(20);
    item.center = { x: number(), y: number() };
    item.size = { width: number(), height: number() };
    item.rotation = number();
    item.opacity = number();
    item.fontSize = number();
    item.focusFlipX = next() < 0.5;
    item.focusFlipAxis = number();
    if (next() < 0.3) item.sourcePath = `/home/${text(8)}.png`;
    if (next() < 0.3) item.strokes = [[{ x: number(), y: number() }, { x: number(), y: number() }]];
    const kind = next();
    if (kind < 0.6) {
      // Every remainder of 3, zero bytes included.
      item.originalData = Uint8Array.from({ length: Math.floor(next() * 700) }, () => Math.floor(next() * 256));
      item.originalUTI = next() < 0.5 ? 'public.png' : null;
    } else if (kind < 0.8) {
      item.image = { container: 'png', width: 1, height: 1 };
    }
    if (next() < 0.2) {
      item.animation = new AnimationInfo(3, 0, { width: 1, height: 1 }, [0.1, 0.1, 0.1]);
      item.frameIndex = Math.floor(next() * 3);
    }
    doc.items.push(item);
  }
  const options: SerializeOptions = {};
  if (next() < 0.7) options.viewMode = next() < 0.5 ? 1 : 2;
  if (doc.items.length > 0 && next() < 0.5) options.focusCurrentID = pick(doc.items).id;
  return { doc, options };
}

describe('serializeSceneBytes', () => {
  afterEach(() => setPngEncoder(null));

  // Chunk sizes from the smallest (one UTF-8 character or base64 group) up:
  // every text and picture then crosses chunk boundaries at every offset.
  const CHUNK_SIZES = [4, 5, 7, 64, 1000, SCENE_CHUNK_BYTES];

  it.each(sampleBoards.filter(([name]) => !name.startsWith('invalid-')))('writes the sample board %s as the text writer does', (_, file) => {
    const doc = BoardDocument.load(parseScene(new TextDecoder().decode(file)));
    for (const options of [{}, { viewMode: 2, focusCurrentID: doc.items[0]?.id ?? null }]) {
      const expected = textFileBytes(doc, options);
      for (const size of CHUNK_SIZES) expect(concat(serializeSceneBytes(doc, options, size)).equals(expected)).toBe(true);
    }
  });

  it.each(Array.from({ length: 40 }, (_, seed) => [seed]))('writes random board %s as the text writer does', (seed) => {
    setPngEncoder((item) => (item.name.length % 2 === 0 ? Uint8Array.of(0x89, 0x50, 0x4e, 0x47) : null));
    const { doc, options } = randomBoard(seed);
    const expected = textFileBytes(doc, options);
    for (const size of CHUNK_SIZES) {
      const chunks = serializeSceneBytes(doc, options, size);
      expect(concat(chunks).equals(expected)).toBe(true);
      expect(chunks.every((chunk) => chunk.length > 0 && chunk.length <= size)).toBe(true);
    }
  });

  it.each([
    ['a board with no pictures', () => [noteWith('plain')]],
    ['a picture of 0 bytes', () => [pictureOf(new Uint8Array(0), 'empty.png')]],
    ['names and notes in several scripts', () => [noteWith('Ünïcödé 日本語 😀 €'), pictureOf(Uint8Array.of(1, 2, 3, 4), 'café—“x”.png')]],
    ['unpaired surrogates', () => [noteWith('a\ud800b\udfff'), pictureOf(Uint8Array.of(9), '\udbff.png\ud800')]],
    ['a picture larger than a chunk', () => [pictureOf(noise(200_003), 'big')]],
  ])('writes %s as the text writer does', (_, items) => {
    const doc = new BoardDocument();
    doc.items.push(...items());
    const options = { viewMode: 1 };
    const expected = textFileBytes(doc, options);
    expect(concat(serializeSceneBytes(doc, options)).equals(expected)).toBe(true);
    // An odd size puts every base64 slice at an unaligned place.
    for (const size of [4099, 65536]) expect(concat(serializeSceneBytes(doc, options, size)).equals(expected)).toBe(true);
  });

  it('escapes unpaired surrogates where it writes them', () => {
    const doc = new BoardDocument();
    doc.items.push(noteWith('x\ud800'));
    expect(concat(serializeSceneBytes(doc)).toString('latin1')).toContain('"text":"x\\ud800"');
  });

  it('writes an empty board as one short chunk', () => {
    const chunks = serializeSceneBytes(new BoardDocument(), { viewMode: 1 });
    expect(chunks.length).toBe(1);
    expect(chunks[0].buffer.byteLength).toBe(chunks[0].length);
  });
});

describe('serializeSceneBytesInSlices', () => {
  afterEach(() => setPngEncoder(null));

  // Slices at every offset of a base64 group and across pictures.
  it.each(Array.from({ length: 12 }, (_, seed) => [seed]))('writes random board %s as the whole writer does, pausing between slices', async (seed) => {
    setPngEncoder((item) => (item.name.length % 2 === 0 ? Uint8Array.of(0x89, 0x50, 0x4e, 0x47) : null));
    const { doc, options } = randomBoard(seed);
    const expected = concat(serializeSceneBytes(doc, options, 1000));
    for (const slice of [1, 2, 3, 7, 300]) {
      const heard: number[][] = [];
      let pauses = 0;
      const chunks = await serializeSceneBytesInSlices(doc, options, async () => void pauses++, (written, total) => heard.push([written, total]), 1000, slice);
      expect(concat(chunks).equals(expected)).toBe(true);
      // A pause after every slice (give or take a base64 group), none after the last bytes.
      const most = Math.max(slice, 3) + 2;
      const total = heard.at(-1)?.[1] ?? 0;
      const written = heard.map(([w]) => w);
      expect(pauses).toBe(heard.length);
      expect(written.every((w, i) => w - (written[i - 1] ?? 0) >= 1 && w - (written[i - 1] ?? 0) <= most)).toBe(true);
      expect(total - (written.at(-1) ?? 0)).toBeLessThan(most);
    }
  });

  it('writes the board as it was called, whatever changes while it pauses', async () => {
    const doc = new BoardDocument();
    doc.items.push(pictureOf(noise(10_000), 'a.png'), noteWith('before'));
    const expected = concat(serializeSceneBytes(doc, { viewMode: 1 }));
    const chunks = await serializeSceneBytesInSlices(doc, { viewMode: 1 }, async () => {
      doc.items[1].text = 'after';
      doc.items[0].originalData = new Uint8Array(3);
    }, undefined, SCENE_CHUNK_BYTES, 999);
    expect(concat(chunks).equals(expected)).toBe(true);
  });
});

function noise(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  const next = random(length);
  for (let i = 0; i < length; i += 4) bytes.set(new Uint8Array(Uint32Array.of(next() * 2 ** 32).buffer).subarray(0, length - i), i);
  return bytes;
}

function noteWith(text: string): BoardItem {
  const item = new BoardItem('note');
  item.text = text;
  item.name = text;
  return item;
}

function pictureOf(bytes: Uint8Array, name: string): BoardItem {
  const item = new BoardItem('image');
  item.originalData = bytes;
  item.originalUTI = 'public.png';
  item.name = name;
  return item;
}

type Outcome = { record: unknown } | { error: string; name: string };

function outcome(read: () => unknown): Outcome {
  try {
    return { record: read() };
  } catch (e) {
    return { error: (e as Error).message, name: (e as Error).name };
  }
}

/** What the text reader makes of the bytes, read as the open flow reads a file's text. */
function textOutcome(bytes: Uint8Array): Outcome {
  return outcome(() => parseScene(new TextDecoder().decode(bytes)));
}

const utf8 = (text: string) => new TextEncoder().encode(text);
const bytesOf = (...parts: Array<Uint8Array | number[]>) => Buffer.concat(parts.map((p) => Uint8Array.from(p)));

describe('parseSceneBytes', () => {
  it.each(sampleBoards)('reads the sample board %s as the text reader does', (_, file) => {
    expect(outcome(() => parseSceneBytes(file))).toEqual(textOutcome(file));
  });

  it('refuses the invalid sample boards with their messages', () => {
    const invalid = Object.fromEntries(sampleBoards.filter(([name]) => name.startsWith('invalid-')).map(([name, file]) => [name, outcome(() => parseSceneBytes(file))]));
    expect(invalid['invalid-missing-required.kolvex']).toEqual({ error: '$.items[0].w: missing required key', name: 'SceneDecodeError' });
    expect(invalid['invalid-not-json.kolvex']).toMatchObject({ error: expect.stringMatching(/^invalid JSON: /), name: 'SceneDecodeError' });
  });

  it.each(Array.from({ length: 40 }, (_, seed) => [seed]))('reads random board %s as the text reader does', (seed) => {
    setPngEncoder(() => Uint8Array.of(1, 2));
    try {
      const { doc, options } = randomBoard(seed);
      const bytes = concat(serializeSceneBytes(doc, options));
      const read = outcome(() => parseSceneBytes(bytes));
      expect('record' in read).toBe(true);
      expect(read).toEqual(textOutcome(bytes));
    } finally {
      setPngEncoder(null);
    }
  });

  // Files written by hand around the lifting of pictures; each compares
  // with the text reader, and the comment names what the text reader does.
  const board = (item: string, tail = '') =>
    `{"format":"kolvex","background":{"r":0,"g":0,"b":0,"a":1},"camera":{"cx":0,"cy":0,"zoom":1},"items":[${item}]${tail}}`;
  const item = (extra: string, name = 'n') =>
    `{"kind":"image","cx":0,"cy":0,"w":1,"h":1,"rotation":0,"opacity":1,"grayscale":false,"bilinear":false,"name":${JSON.stringify(name)},"crop":[]${extra}}`;
  const withData = (data: string, name?: string) => item(`,"imageData":"${data}"`, name);
  const files: Array<[string, Uint8Array]> = [
    // Read: pictures as the writer puts them and as JSON allows them.
    ['two pictures after multi-byte names', utf8(board(`${withData('QUJD', 'é日😀')},${withData('', '€')}`))],
    ['a byte-order mark', bytesOf([0xef, 0xbb, 0xbf], utf8(board(withData('QUJD'))))],
    ['white space around the colon', utf8(board(item(', "imageData" : "QUJD"')))],
    ['a JSON escape inside image data', utf8(board(item(',"imageData":"QU\\u004aD"')))],
    ['image data as the first key', utf8(board(`{"imageData":"QUJD",${item('').slice(1)}`))],
    ['image data outside an item', utf8(board(withData('QUJD'), ',"imageData":"QUJD"'))],
    ['text that looks like image data', utf8(board(item(`,"imageData":"QUJD","text":${JSON.stringify(',"imageData":"QUJD"')}`)))],
    ['non-zero bits before the padding', utf8(board(withData('QR==')))],
    // Refused: bad base64, in its place in the reading order.
    ['image data without padding', utf8(board(withData('QUJ')))],
    ['image data with a space', utf8(board(withData('QUJD QUJD')))],
    ['image data with a line break', utf8(board(withData('QUJD\\nQUJD')))],
    ['image data with a raw line break', utf8(board(withData('QUJD\nQUJD')))],
    ['image data with "=" in the middle', utf8(board(withData('QQ==QUJD')))],
    ['the URL-safe alphabet', utf8(board(withData('ab-_')))],
    ['a slot name written in a file', utf8(board(withData('kolvex-slot:0:0')))],
    ['bad base64 next to good', utf8(board(`${withData('QUJD')},${withData('QUJ')}`))],
    ['bad base64 before a missing key', utf8(board(`${withData('QUJ')},${item('').replace('"w":1,', '')}`))],
    ['a missing key before bad base64', utf8(board(`${item('').replace('"w":1,', '')},${withData('QUJ')}`))],
    ['a bad view mode after good pictures', utf8(board(withData('QUJD'), ',"viewMode":1.5'))],
    // Refused: not JSON, with and without lifted pictures.
    ['a trailing comma', utf8(board(withData('QUJD'), ',}'))],
    ['a file cut inside image data', utf8(board(withData('QUJDQUJD')).slice(0, 230))],
    ['an empty file', new Uint8Array(0)],
    ['two byte-order marks', bytesOf([0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf], utf8(board(withData('QUJD'))))],
  ];
  // Invalid UTF-8: a lone continuation byte in a name, a cut sequence in
  // image data and a stray byte between tokens.
  files.push(
    ['invalid UTF-8 in a name', Buffer.from(board(withData('QUJD', 'ab')).replace('"name":"ab"', '"name":"a\x80b"'), 'latin1')],
    ['invalid UTF-8 in image data', Buffer.from(board(withData('QUJD')).replace('"QUJD"', '"QU\xe2D"'), 'latin1')],
    ['invalid UTF-8 between tokens', bytesOf(utf8(board(withData('QUJD'))).subarray(0, 1), [0xff], utf8(board(withData('QUJD'))).subarray(1))],
  );

  it.each(files)('reads a file with %s as the text reader does', (_, bytes) => {
    expect(outcome(() => parseSceneBytes(bytes))).toEqual(textOutcome(bytes));
  });

  it.each([
    ['image data with a space', utf8(board(withData('QUJD QUJD'))), '$.items[0].imageData: expected a canonical base64 string'],
    ['bad base64 before a missing key', utf8(board(`${withData('QUJ')},${item('').replace('"w":1,', '')}`)), '$.items[0].imageData: expected a canonical base64 string'],
    ['invalid UTF-8 in image data', Buffer.from(`${board(withData('QU'))}`.replace('"QU"', '"QU\xe2D"'), 'latin1'), '$.items[0].imageData: expected a canonical base64 string'],
  ])('refuses %s with the text reader\'s message', (_, bytes, message) => {
    expect(() => parseSceneBytes(bytes)).toThrow(new SceneDecodeError(message));
  });

  it('reads invalid UTF-8 in a name as the replacement character', () => {
    const bytes = Buffer.from(board(withData('QUJD', 'ab')).replace('"name":"ab"', '"name":"a\xffb"'), 'latin1');
    const record = parseSceneBytes(bytes);
    expect([record.items[0].name, Buffer.from(record.items[0].imageData!).toString()]).toEqual(['a\ufffdb', 'ABC']);
  });

  // Damaged copies of a written board: every outcome, read or refused,
  // must be the text reader's.
  it.each(Array.from({ length: 30 }, (_, seed) => [seed]))('reads damaged board %s as the text reader does', (seed) => {
    const next = random(1000 + seed);
    const { doc, options } = randomBoard(seed);
    const bytes = Uint8Array.from(concat(serializeSceneBytes(doc, options)));
    for (let i = 0; i < 3; i++) {
      const at = Math.floor(next() * bytes.length);
      bytes[at] = [0x22, 0x3d, 0x20, 0x5c, 0x80, 0xff, 0x41, 0x2c][Math.floor(next() * 8)];
    }
    const cut = next() < 0.3 ? bytes.subarray(0, Math.floor(next() * bytes.length)) : bytes;
    expect(outcome(() => parseSceneBytes(cut))).toEqual(textOutcome(cut));
  });
});

/**
 * The reader's outcome and how many pictures it lifted, fed the bytes in
 * pieces of `size`, each overwritten once read (as a reused buffer is).
 */
function readInPieces(bytes: Uint8Array, size: number): { read: Outcome; lifted: number } {
  const reader = new SceneBytesReader();
  for (let at = 0; at < bytes.length; at += size) {
    // A copy (a Buffer's slice would be a view of the file).
    const piece = Uint8Array.from(bytes.subarray(at, at + size));
    reader.push(piece);
    piece.fill(0x22);
  }
  return { read: outcome(() => reader.finish()), lifted: reader.lifted };
}

describe('SceneBytesReader', () => {
  // Pieces cut keys, padding, multi-byte characters, a byte-order mark and
  // refused data at every place: each outcome must be the whole read's.
  const sizes = [1, 2, 3, 5, 13, 64];
  const damaged = Array.from({ length: 12 }, (_, seed) => {
    const next = random(2000 + seed);
    const { doc, options } = randomBoard(seed);
    const bytes = Uint8Array.from(concat(serializeSceneBytes(doc, options)));
    for (let i = 0; i < 3; i++) bytes[Math.floor(next() * bytes.length)] = [0x22, 0x3d, 0x20, 0x5c, 0x80, 0xff, 0x41, 0x2c][Math.floor(next() * 8)];
    return [`damaged board ${seed}`, bytes] as const;
  });
  const written = Array.from({ length: 12 }, (_, seed) => [`random board ${seed}`, Uint8Array.from(concat(serializeSceneBytes(randomBoard(seed).doc, randomBoard(seed).options)))] as const);
  const board = (item: string) => `{"format":"kolvex","background":{"r":0,"g":0,"b":0,"a":1},"camera":{"cx":0,"cy":0,"zoom":1},"items":[${item}]}`;
  const picture = (data: string) => `{"kind":"image","cx":0,"cy":0,"w":1,"h":1,"rotation":0,"opacity":1,"grayscale":false,"bilinear":false,"name":"é日","crop":[],"imageData":"${data}"}`;
  const hand: Array<readonly [string, Uint8Array]> = [
    ['a byte-order mark', bytesOf([0xef, 0xbb, 0xbf], utf8(board(picture('QUJD'))))],
    ['a key at the very start', utf8(`"imageData":"QUJD"${board(picture('QUJD'))}`)],
    ['refused data', utf8(board(`${picture('QUJ')},${picture('QUJDQUJD')}`))],
    ['a cut file', utf8(board(picture('QUJDQUJD'))).slice(0, 230)],
    ['a trailing comma after pictures', utf8(board(picture('QR==')).replace(']}', '],}'))],
  ];
  const cases = [...sampleBoards, ...hand, ...written, ...damaged];

  it.each(cases)('reads %s in pieces as it reads it whole', (_, bytes) => {
    setPngEncoder(() => Uint8Array.of(1, 2));
    try {
      const whole = readInPieces(bytes, Math.max(1, bytes.length));
      expect(whole.read).toEqual(textOutcome(bytes));
      // Lifting is unseen in the record; the count shows each picture is
      // still lifted where the whole read lifts it.
      for (const size of sizes) expect([size, readInPieces(bytes, size)]).toEqual([size, whole]);
    } finally {
      setPngEncoder(null);
    }
  });

  // The open flow moves each picture away as soon as it is read: the
  // outcome must not change, a fault's message included.
  const long = Buffer.from(noise(900)).toString('base64');
  const moving: Array<readonly [string, Uint8Array]> = [
    ...cases,
    ['a fault just after a long picture', utf8(board(picture(long)).replace(`${long}"}`, `${long}" x}`))],
    ['a fault just before a long picture', utf8(board(picture(long)).replace(',"imageData"', ',x"imageData"'))],
    ['a cut long picture', utf8(board(`${picture(long)},${picture(long)}`)).slice(0, 1500)],
  ];
  it.each(moving)('hands out each picture of %s as it is read, and reads the same with them moved away', (_, bytes) => {
    setPngEncoder(() => Uint8Array.of(1, 2));
    try {
      const heard: Uint8Array[] = [];
      const copies: Uint8Array[] = [];
      const reader = new SceneBytesReader({
        onPicture: (picture) => {
          copies.push(picture.slice());
          heard.push(picture);
          structuredClone(picture, { transfer: [picture.buffer] });
        },
      });
      for (let at = 0; at < bytes.length; at += 13) reader.push(Uint8Array.from(bytes.subarray(at, at + 13)));
      const read = outcome(() => reader.finish());
      const expected = textOutcome(bytes);
      if ('error' in expected) {
        expect(read).toEqual(expected);
        return;
      }
      // The record holds the very arrays handed out, in the file's order.
      const record = (read as { record: SceneRecord }).record;
      const withData = record.items.filter((item) => item.imageData);
      expect(withData.every((item) => heard.includes(item.imageData!))).toBe(true);
      const restored = { ...record, items: record.items.map((item) => (item.imageData ? { ...item, imageData: copies[heard.indexOf(item.imageData)] } : item)) };
      expect({ record: restored }).toEqual(expected);
    } finally {
      setPngEncoder(null);
    }
  });

  it('lets go of the pieces: a picture owns its bytes, not the piece it came in', () => {
    const bytes = utf8(board(`${picture('QUJDREVG')},${picture('R0hJ')}`));
    const reader = new SceneBytesReader();
    const pieces: Uint8Array[] = [];
    for (let at = 0; at < bytes.length; at += 7) pieces.push(bytes.slice(at, at + 7));
    for (const piece of pieces) reader.push(piece);
    const record = reader.finish();
    expect(reader.lifted).toBe(2);
    const data = record.items.map((item) => item.imageData!);
    expect(data.map((d) => Buffer.from(d).toString())).toEqual(['ABCDEF', 'GHI']);
    for (const d of data) expect(pieces.some((piece) => piece.buffer === d.buffer)).toBe(false);
  });
});

