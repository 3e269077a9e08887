import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnimationInfo } from '../animation/AnimationInfo.ts';
import { encodeBase64 } from './base64.ts';
import { BoardDocument } from '../BoardDocument.ts';
import { BoardItem } from '../BoardItem.ts';
import { probeImageSize } from '../decoding/probeImageSize.ts';
import { liftImageData, parseScene, SCENE_TOO_LARGE_MESSAGE, SceneDecodeError, serializeScene, validateScene } from './sceneFile.ts';
import { setPngEncoder } from './SceneRecord.ts';

const UUID = '0f8fad5b-d9cb-469f-a165-70867728950e';

function keysOf(text: string, itemIndex: number): string[] {
  return Object.keys((JSON.parse(text) as { items: Record<string, unknown>[] }).items[itemIndex]);
}

/** A 24-bit bottom-up BMP of width × height with a deterministic pattern. */
function bmp(width: number, height: number): Uint8Array {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const out = new Uint8Array(54 + stride * height);
  const view = new DataView(out.buffer);
  out.set([0x42, 0x4d]);
  view.setUint32(2, out.length, true);
  view.setUint32(10, 54, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 24, true);
  for (let i = 54; i < out.length; i++) out[i] = (i * 31) & 0xff;
  return out;
}

describe('serializeScene', () => {
  afterEach(() => setPngEncoder(null));

  it('writes an empty board as the exact golden text', () => {
    expect(serializeScene(new BoardDocument(), { viewMode: 1 })).toBe(
      '{"format":"kolvex","background":{"r":0.11,"g":0.11,"b":0.12,"a":1},"camera":{"cx":0,"cy":0,"zoom":1},' +
        '"items":[],"boardFlipped":false,"flipCenterX":0,"viewMode":1}',
    );
  });

  const note = () => {
    const it = new BoardItem('note');
    it.text = 'hi';
    it.noteAlignment = 2;
    return it;
  };
  const still = () => {
    const it = new BoardItem('image');
    it.originalData = Uint8Array.of(1, 2, 3);
    it.originalUTI = 'public.png';
    it.sourcePath = '/tmp/a.png';
    it.strokes = [[{ x: 1, y: 2 }, { x: 3, y: 4 }]];
    return it;
  };
  const animated = () => {
    const it = new BoardItem('image');
    it.originalData = Uint8Array.of(9);
    it.animation = new AnimationInfo(3, 0, { width: 4, height: 4 }, [0.1, 0.1, 0.1]);
    it.frameIndex = 2;
    it.focusFlipX = true;
    it.focusFlipAxis = 0.5;
    return it;
  };
  const base = ['kind', 'cx', 'cy', 'w', 'h', 'rotation', 'cardRotation', 'opacity', 'grayscale', 'bilinear', 'flipX', 'name', 'crop'];
  const content = ['contentZoom', 'contentScale', 'contentOffset', 'focusZoom', 'focusRotation', 'focusPan', 'focusFlipX'];
  it.each([
    ['a note', note, [...base, ...content, 'focusInitialized', 'text', 'fontSize', 'noteAlignment', 'strokeColor', 'strokeWidth']],
    [
      'a still picture with strokes',
      still,
      [...base, ...content, 'focusInitialized', 'sourcePath', 'imageUTI', 'imageData', 'fontSize', 'strokes', 'strokeColor', 'strokeWidth'],
    ],
    [
      'an animated picture mirrored in focus',
      animated,
      [...base, ...content, 'focusFlipAxis', 'focusInitialized', 'imageData', 'fontSize', 'strokeColor', 'strokeWidth', 'playbackFrame', 'playbackSpeed'],
    ],
  ])('writes %s with its keys in order and the empty ones left out', (_, make, keys) => {
    const doc = new BoardDocument();
    doc.items.push(make());
    expect(keysOf(serializeScene(doc), 0)).toEqual(keys);
  });

  it('asks the PNG encoder for a picture without bytes, and writes none without an encoder', () => {
    const doc = new BoardDocument();
    const it = new BoardItem('image');
    it.image = { container: 'png', width: 2, height: 2 };
    doc.items.push(it);
    expect(keysOf(serializeScene(doc), 0)).not.toContain('imageData');
    setPngEncoder((item) => (item === it ? Uint8Array.of(7, 7) : null));
    const written = JSON.parse(serializeScene(doc)).items[0];
    expect([written.imageUTI, written.imageData]).toEqual(['public.png', encodeBase64(Uint8Array.of(7, 7))]);
  });

  it('names the focus item by id and by its index among pictures only', () => {
    const doc = new BoardDocument();
    const picture = new BoardItem('image');
    doc.items.push(new BoardItem('note'), new BoardItem('image'), picture);
    const root = JSON.parse(serializeScene(doc, { viewMode: 2, focusCurrentID: picture.id }));
    expect(Object.keys(root).slice(-3)).toEqual(['viewMode', 'focusImageIndex', 'focusCurrentID']);
    expect([root.focusImageIndex, root.focusCurrentID]).toEqual([1, picture.id]);
  });

  it('leaves out a focus id that is no UUID, so the board reads back', () => {
    const doc = new BoardDocument();
    const picture = new BoardItem('image');
    picture.id = 'custom-id';
    doc.items.push(picture);
    const text = serializeScene(doc, { viewMode: 2, focusCurrentID: 'custom-id' });
    const record = parseScene(text);
    expect(['focusCurrentID' in record, record.focusImageIndex]).toEqual([false, 0]);
  });

  it('writes numbers that are not finite as their defaults, so the board reads back', () => {
    const doc = new BoardDocument();
    doc.camera = { center: { x: NaN, y: 5 }, zoom: Infinity };
    doc.background = { r: NaN, g: 0.5, b: 0.5, a: 1 };
    doc.flipCenterX = -Infinity;
    const it = new BoardItem('note');
    it.center = { x: NaN, y: 1 };
    it.size = { width: Infinity, height: 50 };
    it.opacity = NaN;
    it.crop = { x: 0, y: NaN, width: 1, height: 1 };
    it.focusPan = { x: Infinity, y: 0 };
    it.fontSize = NaN;
    it.noteAlignment = 1.5;
    it.strokes = [[{ x: NaN, y: 1 }, { x: 2, y: 3 }]];
    it.strokeColor = { r: 1, g: 1, b: Infinity, a: 1 };
    it.strokeWidth = NaN;
    doc.items.push(it);
    const text = serializeScene(doc, { viewMode: 1 });
    expect(text).not.toContain('null');
    const loaded = BoardDocument.load(parseScene(text));
    const back = loaded.items[0];
    expect(loaded.camera).toEqual({ center: { x: 0, y: 5 }, zoom: 1 });
    expect([loaded.background.r, loaded.flipCenterX]).toEqual([0.11, 0]);
    expect([back.center.x, back.size.width, back.opacity, back.crop.y, back.focusPan.x]).toEqual([0, 100, 1, 0, 0]);
    expect([back.fontSize, back.noteAlignment, back.strokes[0][0].x, back.strokeColor.b, back.strokeWidth]).toEqual([16, 0, 0, 0.36, 3]);
  });

  it('turns a string-length failure of the engine into a clear message', () => {
    const spy = vi.spyOn(JSON, 'stringify').mockImplementation(() => {
      throw new RangeError('Invalid string length');
    });
    try {
      expect(() => serializeScene(new BoardDocument())).toThrow(SCENE_TOO_LARGE_MESSAGE);
    } finally {
      spy.mockRestore();
    }
  });
});

// A valid board with a note and a picture; each case below breaks one thing.
function validBoard(): Record<string, any> {
  return {
    format: 'kolvex',
    background: { r: 0.1, g: 0.1, b: 0.1, a: 1 },
    camera: { cx: 0, cy: 0, zoom: 1 },
    items: [
      { kind: 'note', cx: 0, cy: 0, w: 10, h: 10, rotation: 0, opacity: 1, grayscale: false, bilinear: false, name: 'n', crop: [0, 0, 1, 1] },
      { kind: 'image', cx: 0, cy: 0, w: 10, h: 10, rotation: 0, opacity: 1, grayscale: false, bilinear: false, name: 'p', crop: [0, 0, 1, 1] },
    ],
  };
}

describe('validateScene', () => {
  const ROOT_ARRAY = Symbol('root array');
  type Case = [string, (b: Record<string, any>) => unknown, string];
  const cases: Case[] = [
    // The root and its required keys.
    ['a root array', () => ROOT_ARRAY, '$: expected an object'],
    ['a missing format', (b) => delete b.format, '$.format: missing required key'],
    ['a numeric format', (b) => (b.format = 2), '$.format: expected a string'],
    ['a missing background member', (b) => delete b.background.a, '$.background.a: missing required key'],
    ['a text colour member', (b) => (b.background.r = '1'), '$.background.r: expected a finite number'],
    ['a null camera zoom', (b) => (b.camera.zoom = null), '$.camera.zoom: missing required key'],
    ['a camera array', (b) => (b.camera = [0, 0, 1]), '$.camera: expected an object'],
    ['items as an object', (b) => (b.items = {}), '$.items: expected an array'],
    ['an item that is a number', (b) => (b.items[0] = 5), '$.items[0]: expected an object'],
    // Item keys.
    ['a missing width', (b) => delete b.items[0].w, '$.items[0].w: missing required key'],
    ['a null width', (b) => (b.items[0].w = null), '$.items[0].w: missing required key'],
    ['a numeric boolean', (b) => (b.items[1].grayscale = 1), '$.items[1].grayscale: expected a boolean'],
    ['a crop that is no array', (b) => (b.items[0].crop = 'all'), '$.items[0].crop: expected an array'],
    ['a null inside crop', (b) => (b.items[0].crop = [0, null, 1, 1]), '$.items[0].crop[1]: expected a finite number'],
    ['a content scale that is no array', (b) => (b.items[1].contentScale = 2), '$.items[1].contentScale: expected an array of numbers'],
    ['a fractional alignment', (b) => (b.items[0].noteAlignment = 1.5), '$.items[0].noteAlignment: expected an integer'],
    ['a text alignment', (b) => (b.items[0].noteAlignment = '1'), '$.items[0].noteAlignment: expected a finite number'],
    ['image data that is no text', (b) => (b.items[1].imageData = 5), '$.items[1].imageData: expected a string'],
    ['image data without padding', (b) => (b.items[1].imageData = 'AAA'), '$.items[1].imageData: expected a canonical base64 string'],
    ['image data with a line break', (b) => (b.items[1].imageData = 'AAAA\nAAAA'), '$.items[1].imageData: expected a canonical base64 string'],
    ['strokes that are no array', (b) => (b.items[0].strokes = {}), '$.items[0].strokes: expected an array of strokes'],
    ['a stroke that is no array', (b) => (b.items[0].strokes = [5]), '$.items[0].strokes[0]: expected an array of points'],
    ['a point that is no array', (b) => (b.items[0].strokes = [[[1, 2], 3]]), '$.items[0].strokes[0][1]: expected an array of numbers'],
    ['a text coordinate', (b) => (b.items[0].strokes = [[[1, 2]], [[1, 2], [3, 'x']]]), '$.items[0].strokes[1][1][1]: expected a finite number'],
    ['a stroke colour without alpha', (b) => (b.items[0].strokeColor = { r: 1, g: 1, b: 1 }), '$.items[0].strokeColor.a: missing required key'],
    ['a fractional playback frame', (b) => (b.items[1].playbackFrame = 0.5), '$.items[1].playbackFrame: expected an integer'],
    // Optional root keys.
    ['a fractional view mode', (b) => (b.viewMode = 1.5), '$.viewMode: expected an integer'],
    ['a focus id that is no UUID', (b) => (b.focusCurrentID = 'abc'), '$.focusCurrentID: expected a UUID string'],
    ['a numeric focus id', (b) => (b.focusCurrentID = 7), '$.focusCurrentID: expected a string'],
    ['a text flip', (b) => (b.boardFlipped = 'yes'), '$.boardFlipped: expected a boolean'],
    // Order of checks: the first fault in reading order wins.
    ['format before background', (b) => ((b.format = 1), (b.background = 1)), '$.format: expected a string'],
    ['background before camera', (b) => (delete b.background, delete b.camera), '$.background: missing required key'],
    ['camera before items', (b) => ((b.camera = 1), (b.items = 1)), '$.camera: expected an object'],
    ['required item keys in order', (b) => (delete b.items[0].crop, delete b.items[0].kind), '$.items[0].kind: missing required key'],
    ['required before optional item keys', (b) => ((b.items[0].cardRotation = 'x'), delete b.items[0].crop), '$.items[0].crop: missing required key'],
    ['optional item keys in order', (b) => ((b.items[0].playbackSpeed = 'x'), (b.items[0].cardRotation = 'x')), '$.items[0].cardRotation: expected a finite number'],
    ['items before the view mode', (b) => ((b.viewMode = 1.5), (b.items[1].w = 'x')), '$.items[1].w: expected a finite number'],
    ['view mode before the flip', (b) => ((b.boardFlipped = 1), (b.viewMode = 'x')), '$.viewMode: expected a finite number'],
    ['focus id before the flip centre', (b) => ((b.flipCenterX = 'x'), (b.focusCurrentID = 'x')), '$.focusCurrentID: expected a UUID string'],
  ];
  it.each(cases)('refuses %s', (_, breakIt, message) => {
    const board = validBoard();
    const result = breakIt(board);
    const value = result === ROOT_ARRAY ? [] : board;
    expect(() => validateScene(value)).toThrow(new SceneDecodeError(message));
    try {
      validateScene(value);
    } catch (e) {
      expect((e as Error).name).toBe('SceneDecodeError');
    }
  });

  it('treats null optional keys as absent, lower-cases the focus id and decodes image data', () => {
    const board = validBoard();
    board.items[0].cardRotation = null;
    board.items[1].imageData = 'AQID';
    board.focusCurrentID = UUID.toUpperCase();
    board.version = 2;
    const record = validateScene(board);
    expect('cardRotation' in record.items[0]).toBe(false);
    expect(record.items[1].imageData).toEqual(Uint8Array.of(1, 2, 3));
    expect(record.focusCurrentID).toBe(UUID);
  });

  it.each([
    ['a text that is not JSON', '{"format":', /^invalid JSON: /],
    ['a number beyond the double range', '{"format":"x","background":{"r":1e400,"g":0,"b":0,"a":1}}', /^\$\.background\.r: expected a finite number$/],
  ])('parseScene refuses %s', (_, text, message) => {
    expect(() => parseScene(text)).toThrow(message);
  });
});

describe('BoardDocument.load', () => {
  function load(board: Record<string, any>): BoardDocument {
    return BoardDocument.load(validateScene(board));
  }

  it('clamps the values of the clamping board', () => {
    const board = validBoard();
    board.camera.zoom = -5;
    Object.assign(board.items[1], {
      w: -20,
      h: 0,
      opacity: 5,
      crop: [0.98, 0.98, 0.5, 0.5],
      contentZoom: 99,
      focusZoom: 0.001,
      focusFlipAxis: 9,
      playbackSpeed: 10,
      imageData: encodeBase64(bmp(2, 2)),
    });
    Object.assign(board.items[0], { fontSize: 5000, cardRotation: 1 });
    const doc = load(board);
    const [n, p] = doc.items;
    expect(doc.camera.zoom).toBe(0.01);
    expect([p.size, p.opacity, p.crop.x, p.crop.y]).toEqual([{ width: 1, height: 1 }, 1, 0.98, 0.98]);
    expect([p.crop.width, p.crop.height].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([0.02, 0.02]);
    expect([p.contentZoom, p.focusZoom, p.focusFlipAxis, p.playbackSpeed]).toEqual([8, 0.1, 1, 1]);
    expect(p.image).toEqual({ container: 'bmp', width: 0, height: 0 });
    expect([n.fontSize, n.cardRotation, n.size.width >= 4000, n.size.height >= 3200]).toEqual([1600, 0, true, true]);
  });

  it.each([
    ['a one-point stroke is dropped', [[[1, 2]], [[1, 2], [3, 4, 5]]], [[{ x: 1, y: 2 }, { x: 3, y: 4 }]]],
    ['an empty stroke list stays empty', [], []],
  ])('%s', (_, strokes, expected) => {
    const board = validBoard();
    board.items[0].strokes = strokes;
    expect(load(board).items[0].strokes).toEqual(expected);
  });

  it('fails the whole load on a point with one number', () => {
    const board = validBoard();
    board.items[0].strokes = [[[1, 2], [3]]];
    expect(() => load(board)).toThrow('strokes: point must contain at least two numbers');
  });

  it.each([
    ['drawing', 1, 'image'],
    ['sticker', 2, 'image'],
    ['note', 2, 'note'],
  ])('loads an item of kind %s as %s items with the last one a %s', (kind, count, lastKind) => {
    const board = validBoard();
    board.items[1].kind = kind;
    const doc = load(board);
    expect(doc.items.length).toBe(count);
    expect(doc.items[doc.items.length - 1].kind).toBe(kind === 'drawing' ? 'note' : lastKind);
  });

  it.each([
    [-1, 2],
    [7, 1],
    [undefined, 0],
  ])('wraps playback frame %s of a three-frame animation to %s', (frame, expected) => {
    const board = validBoard();
    board.items[1].imageData = encodeBase64(threeFrameGif());
    if (frame !== undefined) board.items[1].playbackFrame = frame;
    board.items[1].playbackSpeed = 10;
    const item = load(board).items[1];
    expect([item.frameIndex, item.playbackSpeed]).toEqual([expected, 4]);
  });
});

// A 1 × 1 GIF89a with three frames (each a graphic control extension and an image).
function threeFrameGif(): Uint8Array {
  const frame = [0x21, 0xf9, 4, 0, 10, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0];
  return Uint8Array.from([
    ...Array.from('GIF89a', (c) => c.charCodeAt(0)),
    1, 0, 1, 0, 0x80, 0, 0,
    0, 0, 0, 255, 255, 255,
    ...frame, ...frame, ...frame,
    0x3b,
  ]);
}

describe('board file round trip', () => {
  it('keeps positions, transforms, names and bytes (big, HEIC and unknown) and gives new ids', () => {
    const doc = new BoardDocument();
    doc.boardFlipped = true;
    doc.flipCenterX = 12.5;
    doc.camera = { center: { x: -3.25, y: 1e-7 }, zoom: 0.7853981634 };
    const big = new BoardItem('image');
    big.originalData = bmp(2048, 684);
    big.originalUTI = 'com.microsoft.bmp';
    big.name = 'big “quoted” \\ name\u0001.bmp';
    Object.assign(big, { center: { x: 10, y: -20 }, size: { width: 2048, height: 684 }, rotation: 0.5, cardRotation: -0.25, contentZoom: 2 });
    big.contentOffset = { x: 3, y: -4 };
    const heic = new BoardItem('image');
    heic.originalData = Uint8Array.from([0, 0, 0, 24, ...Array.from('ftypheic\0\0\0\0mif1heic', (c) => c.charCodeAt(0)), 1, 2, 3]);
    heic.originalUTI = 'public.heic';
    const unknown = new BoardItem('image');
    unknown.originalData = Uint8Array.from({ length: 1000 }, (_, i) => (i * 7 + 3) & 0xff);
    unknown.originalUTI = 'org.example.unknown';
    const n = new BoardItem('note');
    Object.assign(n, { text: 'line\nnext\u2028', fontSize: 24, noteAlignment: 4 });
    n.strokes = [[{ x: 1, y: 2 }, { x: 3.5, y: 4 }]];
    doc.items.push(big, heic, unknown, n);

    const text = serializeScene(doc, { viewMode: 1 });
    expect(big.originalData.length).toBe(4_202_550);
    const loaded = BoardDocument.load(parseScene(text));
    // Byte comparison through Buffer: a deep equality over 4 MB is far too slow.
    const sameBytes = (a: Uint8Array | null, b: Uint8Array | null) => (a && b ? Buffer.from(a).equals(b) : a === b);
    expect(loaded.items.map((it, i) => sameBytes(it.originalData, doc.items[i].originalData))).toEqual([true, true, true, true]);
    expect(loaded.items.map((it) => it.image)).toEqual([{ container: 'bmp', width: 0, height: 0 }, null, null, null]);
    expect(probeImageSize(loaded.items[0].originalData!)).toEqual({ width: 2048, height: 684 });
    for (const [i, it] of loaded.items.entries()) {
      const { id, originalData, ...rest } = it;
      const { id: oldId, originalData: oldData, ...was } = doc.items[i];
      expect(id).not.toBe(oldId);
      expect(rest).toEqual({ ...was, image: it.image });
    }
    expect([loaded.boardFlipped, loaded.flipCenterX, loaded.camera]).toEqual([true, 12.5, doc.camera]);
    // Saving the loaded board again writes the same text, and the pieced
    // together text is exactly what JSON.stringify writes for its content.
    expect(serializeScene(loaded, { viewMode: 1 })).toBe(text);
    expect(JSON.stringify(JSON.parse(text))).toBe(text);
  });
});

describe('reading image data', () => {
  const board = (item: string, tail = '') =>
    `{"format":"kolvex","background":{"r":0,"g":0,"b":0,"a":1},"camera":{"cx":0,"cy":0,"zoom":1},"items":[${item}]${tail}}`;
  const item = (extra: string) =>
    `{"kind":"image","cx":0,"cy":0,"w":1,"h":1,"rotation":0,"opacity":1,"grayscale":false,"bilinear":false,"name":"n","crop":[]${extra}}`;

  it.each([
    ['as the writer puts it', item(',"imageData":"QUJD"'), 'ABC'],
    ['with white space around the colon', item(', "imageData" : "QUJD"'), 'ABC'],
    ['with a JSON escape inside', item(',"imageData":"QU\\u004aD"'), 'ABC'],
    ['as the first key', `{"imageData":"QUJD",${item('').slice(1)}`, 'ABC'],
  ])('decodes image data %s', (_, text, expected) => {
    expect(Buffer.from(parseScene(board(text)).items[0].imageData!).toString()).toBe(expected);
  });

  it('lifts only the writer\'s image data, never text that looks like it', () => {
    const name = ',"imageData":"QUJD"';
    const text = board(item(`,"imageData":"QUJD","text":${JSON.stringify(name)}`));
    expect(liftImageData(text).slots.size).toBe(1);
    const record = parseScene(text);
    expect([record.items[0].text, Buffer.from(record.items[0].imageData!).toString()]).toEqual([name, 'ABC']);
  });

  it.each([
    ['a slot name written in a file', item(',"imageData":"kolvex-slot:0:0"'), '$.items[0].imageData: expected a canonical base64 string'],
    ['bad base64 next to good', `${item(',"imageData":"QUJD"')},${item(',"imageData":"QUJ"')}`, '$.items[1].imageData: expected a canonical base64 string'],
  ])('refuses %s', (_, items, message) => {
    expect(() => parseScene(board(items))).toThrow(new SceneDecodeError(message));
  });

  it('describes a JSON fault at its place in the text as written', () => {
    const text = board(item(',"imageData":"QUJD"'), ',}');
    let expected = '';
    try {
      JSON.parse(text);
    } catch (e) {
      expected = `invalid JSON: ${(e as Error).message}`;
    }
    expect(() => parseScene(text)).toThrow(new SceneDecodeError(expected));
  });
});
