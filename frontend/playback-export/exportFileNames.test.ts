import { describe, expect, it } from 'vitest';
import { caseKey, firstFileName, imageExtension, isWideSpace, numberedFileName, sanitizeFileName, sniffImageExtension, uniqueFileName } from './exportFileNames.ts';

const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0]);
const JPEG = new Uint8Array([255, 216, 255, 224, 0, 16, 74, 70, 73, 70]);
const ascii = (text: string): Uint8Array => new TextEncoder().encode(text);
const ftyp = (brand: string, compatible = ''): Uint8Array => {
  const body = ascii(`ftyp${brand}\0\0\0\0${compatible}`);
  const bytes = new Uint8Array(4 + body.length);
  new DataView(bytes.buffer).setUint32(0, bytes.length);
  bytes.set(body, 4);
  return bytes;
};
const utf8Length = (text: string): number => new TextEncoder().encode(text).length;

describe('sanitizeFileName', () => {
  it.each([
    ['con', 'con-'],
    ['LPT1.png', 'LPT1-'],
    ['  ..a:b?.png', 'a-b-'],
    ['', 'Image'],
    ['...', 'Image'],
    ['a:b*c?d"e<f>g|h.png', 'a-b-c-d-e-f-g-h'],
    ['trailing.space.png', 'trailing.space'],
    ['tab\there\u007f.png', 'tab-here-'],
    ['name. .png', 'name'],
    ['folder/../x.png', 'folder-..-x'],
    ['com10', 'com10'],
    // Names at the edges of the short roads: white space beyond ASCII is trimmed too.
    ['\u3000x\u00a0.png', 'x'],
    ['\u2003.png', 'Image'],
    ['ü\u2028', 'ü'],
    ['ünï:code.png', 'ünï-code'],
    ['Photo 1.JPG', 'Photo 1'],
    ['Con.png', 'Con-'],
    ['nul', 'nul-'],
    [' x.png', 'x'],
    ['.hidden.png', 'hidden'],
    ['x .png', 'x'],
    ['a.b.', 'a.b'],
    ['~`!@#$%^&()_+={}[];\',.png', "~`!@#$%^&()_+={}[];',"],
    ['a'.repeat(120) + '.png', 'a'.repeat(120)],
    ['a'.repeat(121) + '.png', 'a'.repeat(120)],
    ['a'.repeat(119) + ' b.png', 'a'.repeat(119)],
  ])('makes %j into %j', (name, stem) => {
    expect(sanitizeFileName(name)).toBe(stem);
  });

  it('cuts on whole code points, never splitting an emoji', () => {
    const stem = sanitizeFileName(`${'😀'.repeat(130)}.png`);
    // 120 emoji are 480 bytes: the byte cut keeps 50 whole ones.
    expect(stem).toBe('😀'.repeat(50));
    expect(encodeURIComponent(stem)).toBeTruthy();
  });

  it('keeps a name of 120 CJK characters within 200 UTF-8 bytes', () => {
    const stem = sanitizeFileName('漢'.repeat(130));
    expect(stem).toBe('漢'.repeat(66));
    expect(utf8Length(stem)).toBeLessThanOrEqual(200);
  });

  it.each([
    ['two-byte letters then an emoji past 200 bytes', `${'é'.repeat(99)}😀`, 'é'.repeat(99)],
    ['an emoji as the 120th code point', `${'a'.repeat(119)}😀😀`, `${'a'.repeat(119)}😀`],
    ['lone surrogates, 3 bytes each as written', '\udc00'.repeat(70), '\udc00'.repeat(66)],
  ])('cuts %s at whole code points within both limits', (_case, name, stem) => {
    expect(sanitizeFileName(name)).toBe(stem);
  });

  it('cuts a long ASCII name at 120 characters and drops the trailing dots and spaces it leaves', () => {
    expect(sanitizeFileName(`${'a'.repeat(118)} .bc.png`)).toBe('a'.repeat(118));
    expect(sanitizeFileName('b'.repeat(200))).toBe('b'.repeat(120));
  });
});

describe('uniqueFileName', () => {
  it('skips used names and names the target has, ignoring case', async () => {
    const used = new Set<string>();
    const existing = new Set(['shot (2).png']);
    const exists = async (name: string): Promise<boolean> => existing.has(name.toLowerCase());
    expect(await uniqueFileName('shot', 'png', used, exists)).toBe('shot.png');
    expect(await uniqueFileName('Shot', 'PNG', used, exists)).toBe('Shot (3).PNG');
    expect(await uniqueFileName('x', '', used, exists)).toBe('x.png');
    expect([...used]).toEqual(['shot.png', 'shot (3).png', 'x.png']);
  });

  it('gives up after counter 9999', async () => {
    await expect(uniqueFileName('full', 'png', new Set(), async () => true)).rejects.toThrow('No free file name for full.png');
  });
});

describe('imageExtension', () => {
  it.each([
    // The bytes win over the identifier and the path.
    ['JPEG bytes named PNG', JPEG, 'public.png', 'x.png', 'jpg'],
    ['PNG bytes', PNG, null, null, 'png'],
    ['GIF bytes', ascii('GIF89a\0\0'), null, null, 'gif'],
    ['BMP bytes', ascii('BM\0\0\0\0\0\0'), null, null, 'bmp'],
    ['little-endian TIFF', new Uint8Array([0x49, 0x49, 42, 0, 8, 0, 0, 0]), null, null, 'tiff'],
    ['big-endian TIFF', new Uint8Array([0x4d, 0x4d, 0, 42, 0, 0, 0, 8]), null, null, 'tiff'],
    ['WebP bytes', ascii('RIFF\0\0\0\0WEBPVP8 '), null, null, 'webp'],
    ['SVG after white space', ascii('  \n<svg xmlns="x"/>'), null, null, 'svg'],
    ['XML prolog', ascii('<?xml version="1.0"?><svg/>'), null, null, 'svg'],
    ['HEIC brand', ftyp('heic'), 'public.png', null, 'heic'],
    ['generic HEIF brand', ftyp('mif1', 'heic'), null, null, 'heif'],
    // Unknown bytes: the identifier, looked up in lower case.
    ['identifier', ascii('????????'), 'Public.JPEG', null, 'jpg'],
    ['our import\'s GIF identifier', ascii('????????'), 'public.gif', null, 'gif'],
    ['our import\'s WebP identifier', ascii('????????'), 'public.webp', null, 'webp'],
    ['our import\'s BMP identifier', ascii('????????'), 'public.bmp', null, 'bmp'],
    ['our import\'s SVG identifier', ascii('????????'), 'public.svg', null, 'svg'],
    ['HEIC identifier', ascii('????????'), 'public.heic', null, 'heic'],
    ['HEIF identifier', ascii('????????'), 'public.heif', null, 'heif'],
    // Then the source path's extension, only when plain.
    ['path extension', ascii('????????'), 'public.unknown', 'C:\\pics\\Photo.JXL', 'jxl'],
    ['too short to sniff', new Uint8Array([137, 80, 78]), null, '/a/b.Tga', 'tga'],
    ['extension with a separator', ascii('????????'), null, '/a/b.c/d', 'png'],
    ['extension with a control character', ascii('????????'), null, '/a/b.p\nng', 'png'],
    ['extension of eleven characters', ascii('????????'), null, '/a/b.abcdefghijk', 'png'],
    ['extension with a space', ascii('????????'), null, '/a/b.p g', 'png'],
    ['nothing known', ascii('????????'), null, null, 'png'],
  ] as const)('gives %s the extension %s', (_, bytes, type, path, ext) => {
    expect(imageExtension(bytes, type, path)).toBe(ext);
  });

  it('sniffs nothing from fewer than 8 bytes', () => {
    expect(sniffImageExtension(PNG.subarray(0, 7))).toBeNull();
  });
});

// The whole cleaning, as every name went through it before clean names
// skipped parts of it: the short roads must give the same stems.
const fullCleaning = (name: string): string => {
  const dot = name.lastIndexOf('.');
  let stem = (dot >= 0 ? name.slice(0, dot) : name).trim().replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '-');
  stem = stem.replace(/^\.+/, '').replace(/[. ]+$/, '');
  let end = 0;
  let chars = 0;
  let bytes = 0;
  while (end < stem.length && chars < 120) {
    const c = stem.codePointAt(end)!;
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (bytes > 200) break;
    chars++;
    end += c > 0xffff ? 2 : 1;
  }
  stem = stem.slice(0, end).replace(/[. ]+$/, '');
  if (stem === '') return 'Image';
  return ['con', 'prn', 'aux', 'nul', 'com1', 'lpt9'].includes(stem.toLowerCase()) ? `${stem}-` : stem;
};


describe('sanitizeFileName on its short roads', () => {
  it("gives the whole cleaning's stem for 3,000 names made of awkward pieces", () => {
    const pieces = ['a', 'Z', '7', '-', '.', ' ', ':', '?', '\t', '\u007f', '\u00a0', '\u3000', 'ü', '字', '😀', '\ud800', 'con', 'LPT9', 'ab'.repeat(30)];
    let seed = 12345;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    for (let i = 0; i < 3000; i++) {
      let name = '';
      const parts = random(12);
      for (let p = 0; p < parts; p++) name += pieces[random(pieces.length)];
      expect(sanitizeFileName(name), JSON.stringify(name)).toBe(fullCleaning(name));
    }
  });
});

describe('firstFileName and caseKey', () => {
  it('tells white space beyond ASCII as trimming does, for every unit of the basic plane', () => {
    const differ: string[] = [];
    for (let c = 0x80; c < 0x10000; c++) if (isWideSpace(c) !== /\s/.test(String.fromCharCode(c))) differ.push(c.toString(16));
    expect(differ).toEqual([]);
  });

  const seeded = (seed: number) => (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);

  it('gives the name at counter 1 of the whole cleaning for 3,000 names, long ones beyond ASCII among them', () => {
    const pieces = ['a', 'Z', '-', '.', ' ', ':', '\u00a0', 'ü', '字', '😀', '\ud800', 'con', 'é'.repeat(40), '字'.repeat(30), 'ab'.repeat(30)];
    const extensions = ['jpg', 'png', 'JPG', 'heic', '', 'j.pg'];
    const random = seeded(777);
    for (let i = 0; i < 3000; i++) {
      let stem = '';
      const parts = random(10);
      for (let p = 0; p < parts; p++) stem += pieces[random(pieces.length)];
      const ext = extensions[random(extensions.length)];
      // Half the names end with the extension given, as pictures imported
      // from files do; a quarter with another one (a camera's ".JPG").
      const ending = random(4);
      const name = ending < 2 ? `${stem}.${ext}` : ending === 2 ? `${stem}.${extensions[random(extensions.length)]}` : stem;
      expect(firstFileName(name, ext), JSON.stringify([name, ext])).toBe(numberedFileName(fullCleaning(name), ext, 1));
    }
  });

  it.each([
    ['con.png', 'png', 'con-.png'],
    ['LPT9.jpg', 'jpg', 'LPT9-.jpg'],
    ['conx.jpg', 'jpg', 'conx.jpg'],
    ['photo.JPG', 'jpg', 'photo.jpg'],
    ['IMG_0017.JPG', 'jpg', 'IMG_0017.jpg'],
    // Another extension than the one asked, where the stem needs more than the swap.
    ['CON.JPG', 'jpg', 'CON-.jpg'],
    ['IMG:0017.JPG', 'jpg', 'IMG-0017.jpg'],
    ['IMG_0017 .JPG', 'jpg', 'IMG_0017.jpg'],
    ['.IMG_0017.JPG', 'jpg', 'IMG_0017.jpg'],
    ['IMG_0017.J:G', 'jpg', 'IMG_0017.jpg'],
    ['photo.jpeg', 'jpg', 'photo.jpg'],
    ['photo.mjpg', 'jpg', 'photo.jpg'],
    ['photo', 'jpg', 'photo.jpg'],
    ['photo.jpg', 'j.pg', 'photo.j.pg'],
    ['photos.j.pg', 'j.pg', 'photos.j.j.pg'],
    ['photo.jpg', '', 'photo.png'],
    [`${'字'.repeat(66)}.jpg`, 'jpg', `${'字'.repeat(66)}.jpg`],
    [`${'字'.repeat(67)}.jpg`, 'jpg', `${'字'.repeat(66)}.jpg`],
    // Without an extension: 66 three-byte units fit 200 bytes, 67 do not.
    ['字'.repeat(66), 'jpg', `${'字'.repeat(66)}.jpg`],
    ['字'.repeat(67), 'jpg', `${'字'.repeat(66)}.jpg`],
    [`${'😀'.repeat(33)}x`, 'png', `${'😀'.repeat(33)}x.png`],
    [`${'😀'.repeat(50)}`, 'png', `${'😀'.repeat(50)}.png`],
    ['photo?.jpg', 'jpg', 'photo-.jpg'],
    ['photo.j?g', 'jpg', 'photo.jpg'],
    [' photo.jpg', 'jpg', 'photo.jpg'],
    ['photo .jpg', 'jpg', 'photo.jpg'],
    ['photo\u3000.jpg', 'jpg', 'photo.jpg'],
  ])('names %j with extension %j as %j', (name, ext, fileName) => {
    expect(firstFileName(name, ext)).toBe(fileName);
  });

  it.each([
    'photo-17.jpg',
    'Photo-17.JPG',
    'фото ✅ 17.jpg',
    'Фото 17.jpg',
    'ΣΊΣΥΦΟΣ.png',
    'İstanbul.png',
    'straße ǅ ǈ.png',
    '𐐀 deseret.png',
    '😀 \ud800 字.png',
    'ＡＢＣ.png',
  ])('keys %j as toLowerCase does', (name) => {
    expect(caseKey(name)).toBe(name.toLowerCase());
  });
});
