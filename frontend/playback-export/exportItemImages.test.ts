import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { parseScene } from '../model/board-file/sceneFile.ts';
import { exportItemImages, imageExportProgressText, imageExportReport, MAX_ITEMS_UNTIMED } from './exportItemImages.ts';
import { HostFolderExportTarget, MemoryExportTarget, type ExportTarget } from './exportTargets.ts';

const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1]);
const JPEG = new Uint8Array([255, 216, 255, 224, 0, 16, 74, 70, 73]);

function picture(name: string, bytes: Uint8Array | null, uti: string | null = null): BoardItem {
  const item = new BoardItem('image');
  item.name = name;
  item.originalData = bytes;
  item.originalUTI = uti;
  return item;
}

const noBitmap = async (): Promise<Uint8Array | null> => null;

// The two ways the export writes: at once into a target that can, or
// awaiting each write.
const ROADS = ['at once', 'awaited'] as const;

/** A memory target calling `onWrite` before each write (which may throw), written to `road`'s way. */
function watchedTarget(road: (typeof ROADS)[number], onWrite: (name: string) => void): ExportTarget {
  const memory = new MemoryExportTarget();
  if (road === 'at once') {
    const write = memory.writeFileNow.bind(memory);
    memory.writeFileNow = (name, bytes) => (onWrite(name), write(name, bytes));
    return memory;
  }
  return {
    exists: (name) => memory.exists(name),
    takenNames: () => memory.takenNames(),
    writeFile: async (name, bytes) => {
      onWrite(name);
      await memory.writeFile(name, bytes);
    },
  };
}

describe('exportItemImages', () => {
  it('names pictures uniquely in the folder, with the extension their bytes say', async () => {
    // The folder holds a name in another case, taken as a case-blind file system would.
    const target = new MemoryExportTarget({ existing: ['SHOT.png'] });
    const items = [picture('shot.png', PNG), picture('Shot.jpeg', JPEG, 'public.png'), picture('shot', PNG), picture('con', PNG), picture('', PNG)];
    const result = await exportItemImages({ items, target, pngOf: noBitmap });
    expect(result).toEqual({ written: ['shot (2).png', 'Shot.jpg', 'shot (3).png', 'con-.png', 'Image.png'], failures: [] });
    expect(target.files.get('Shot.jpg')).toBe(JPEG);
  });

  it('keeps names that are their own file names apart ignoring case, beyond ASCII too', async () => {
    const target = new MemoryExportTarget({ existing: ['ÉTÉ 2.JPG'] });
    const names = ['Фото 17.jpg', 'фото 17.jpg', 'photo 17.jpg', 'PHOTO 17.jpg', 'été 2.jpg', 'ΑΘΗΝΑ 1.jpg', 'αθηνα 1.jpg', 'photo 17.JPG'];
    const result = await exportItemImages({ items: names.map((name) => picture(name, JPEG)), target, pngOf: noBitmap });
    expect(result).toEqual({
      written: ['Фото 17.jpg', 'фото 17 (2).jpg', 'photo 17.jpg', 'PHOTO 17 (2).jpg', 'été 2 (2).jpg', 'ΑΘΗΝΑ 1.jpg', 'αθηνα 1 (2).jpg', 'photo 17 (3).jpg'],
      failures: [],
    });
  });

  it('writes into a target that writes at once within the call, taking the next name where one is taken', async () => {
    // No wait per picture while no turn is due: awaiting each write cost
    // as much as the writes.
    const target = new MemoryExportTarget({ existing: ['Shot.png'] });
    const items = [picture('shot', PNG), picture('photo-17.JPG', JPEG), picture('shot.png', PNG)];
    const done = exportItemImages({ items, target, pngOf: noBitmap, now: () => 0 });
    expect(target.order).toEqual(['shot (2).png', 'photo-17.jpg', 'shot (3).png']);
    expect(await done).toEqual({ written: target.order, failures: [] });
  });

  it('writes hostile-names.kolvex under safe names', async () => {
    const text = readFileSync(new URL('../selftest/samples/scenes/hostile-names.kolvex', import.meta.url), 'utf8');
    const doc = BoardDocument.load(parseScene(text));
    const target = new MemoryExportTarget();
    const result = await exportItemImages({ items: doc.items, target, pngOf: noBitmap });
    expect(result.failures).toEqual([]);
    expect(result.written).toEqual(['a-b-c-d-e-f-g-h.png', 'naïve ünïcode ✅.png', 'CON-.png', 'LPT1-.png', 'trailing.space.png']);
  });

  it('takes the next name when the folder refuses one that was free when checked', async () => {
    // The host answers false from exists on any failure, so a name can be
    // taken although it looked free; the folder then refuses to overwrite.
    const files = new Map<string, Uint8Array>([['/out/orientation.png', PNG]]);
    const host = {
      exists: async () => false,
      writeBytes: async (path: string, bytes: Uint8Array) => {
        if (files.has(path)) throw `Refusing to overwrite ${path.split('/').pop()}`;
        files.set(path, bytes);
      },
    };
    const target = new HostFolderExportTarget({ files: host, folder: '/out' });
    const result = await exportItemImages({ items: [picture('orientation', PNG)], target, pngOf: noBitmap });
    expect(result).toEqual({ written: ['orientation (2).png'], failures: [] });
    expect(files.get('/out/orientation.png')).toBe(PNG);
  });

  it('lists a host folder once and checks names against it, falling back to asking per name', async () => {
    // Names taken in the folder, in another case, and one that appears after the listing.
    const files = new Map<string, Uint8Array>([['/out/a.png', PNG], ['/out/B.png', PNG]]);
    const asked: string[] = [];
    const host = (listing: 'works' | 'fails' | 'none') => ({
      exists: async (path: string) => (asked.push(`exists ${path}`), files.has(path)),
      writeBytes: async (path: string, bytes: Uint8Array) => {
        if (files.has(path)) throw `Refusing to overwrite ${path.split('/').pop()}`;
        files.set(path, bytes);
      },
      ...(listing === 'none'
        ? {}
        : {
            readDir: async (path: string) => {
              asked.push(`readDir ${path}`);
              if (listing === 'fails') throw 'Permission denied';
              const entries = [...files.keys()].filter((p) => p.startsWith(`${path}/`)).map((p) => ({ name: p.slice(path.length + 1) }));
              files.set('/out/late.png', PNG);
              return entries;
            },
          }),
    });
    const items = () => [picture('a', PNG), picture('b', PNG), picture('late', PNG), picture('a', PNG)];
    const listed = await exportItemImages({ items: items(), target: new HostFolderExportTarget({ files: host('works'), folder: '/out' }), pngOf: noBitmap });
    expect(listed).toEqual({ written: ['a (2).png', 'b.png', 'late (2).png', 'a (3).png'], failures: [] });
    expect(asked).toEqual(['readDir /out']);
    for (const listing of ['fails', 'none'] as const) {
      files.clear();
      files.set('/out/a.png', PNG);
      asked.length = 0;
      const result = await exportItemImages({ items: [picture('a', PNG)], target: new HostFolderExportTarget({ files: host(listing), folder: '/out' }), pngOf: noBitmap });
      expect(result, listing).toEqual({ written: ['a (2).png'], failures: [] });
      expect(asked.filter((a) => a.startsWith('exists')), listing).toEqual(['exists /out/a.png', 'exists /out/a (2).png']);
    }
  });

  it('stops trying names after counter 9999', async () => {
    const target = { exists: async () => false, writeFile: async (name: string) => Promise.reject(new Error(`Refusing to overwrite ${name}`)) };
    const result = await exportItemImages({ items: [picture('full', PNG)], target, pngOf: noBitmap });
    expect(result).toEqual({ written: [], failures: ['full: Refusing to overwrite full (9999).png'] });
  });

  it.each(ROADS)('renders pictures without bytes as PNG, and records the ones without a bitmap and failed writes, going on (%s)', async (road) => {
    const rendered = picture('drawn', null);
    const items = [picture('', null), rendered, picture('bad', PNG), picture('good', PNG)];
    const target = watchedTarget(road, (name) => {
      if (name === 'bad.png') throw new Error('Disk full');
    });
    const progress: number[] = [];
    const result = await exportItemImages({
      items,
      target,
      pngOf: async (item) => (item === rendered ? PNG : null),
      onProgress: (done) => progress.push(done),
      now: () => 0,
    });
    expect(result).toEqual({ written: ['drawn.png', 'good.png'], failures: ['An image', 'bad: Disk full'] });
    expect(progress).toEqual([4]);
  });
  it.each(ROADS.flatMap((road) => [[road, 'stored'], [road, 'every third rendered']]))('takes a turn once the items since the last one have run a slice, and only between items, telling progress before each (%s, %s)', async (road, pictures) => {
    // Each write takes 3 ms on the fake clock: a turn falls after the item
    // that passes 8 ms since the last turn, never after the last item.
    // Rendered pictures are awaited between ones written at once.
    let clock = 0;
    const events: string[] = [];
    const target = watchedTarget(road, (name) => {
      clock += 3;
      events.push(name);
    });
    const items = Array.from({ length: 10 }, (_, i) => picture(`p${i + 1}`, pictures === 'stored' || i % 3 !== 2 ? PNG : null));
    const result = await exportItemImages({
      items,
      target,
      pngOf: async () => PNG,
      now: () => clock,
      between: async () => void events.push('turn'),
      onProgress: (done) => events.push(`${done}`),
    });
    expect(result.written).toEqual(items.map((item) => `${item.name}.png`));
    const turnsAfter = events.flatMap((e, i) => (e === 'turn' ? [events[i - 2]] : []));
    expect(turnsAfter).toEqual(['p3.png', 'p6.png', 'p9.png']);
    // Progress is told once a slice, just before its turn, and at the end.
    expect(events.filter((e) => /^\d+$/.test(e) || e === 'turn')).toEqual(['3', 'turn', '6', 'turn', '9', 'turn', '10']);
  });

  it.each(ROADS)('reads the clock seldom while items are fast, and still turns soon after a slow stretch begins (%s)', async (road) => {
    // 200 items take no time on the fake clock, then each takes 5 ms.
    let clock = 0;
    let reads = 0;
    let writes = 0;
    const events: number[] = [];
    const target = watchedTarget(road, () => {
      if (++writes > 200) clock += 5;
    });
    await exportItemImages({
      items: Array.from({ length: 240 }, (_, i) => picture(`p${i + 1}`, PNG)),
      target,
      pngOf: noBitmap,
      now: () => (writes <= 200 && reads++, clock),
      between: async () => void events.push(writes),
    });
    expect(reads).toBeLessThan(200 / 4);
    // Item 202 passes the slice: the turn comes at most MAX_ITEMS_UNTIMED items later,
    // then every second item, as each slow one leaves no room for another.
    expect(events[0]).toBeGreaterThanOrEqual(202);
    expect(events[0]).toBeLessThanOrEqual(202 + MAX_ITEMS_UNTIMED);
    expect(events.slice(1).map((n, i) => n - events[i])).toEqual(Array(events.length - 1).fill(2));
  });

  it.each(ROADS)('spaces its clock reads by the pace of the slice so far (%s)', async (road) => {
    // Each write takes 1 ms: after item k of a slice, k ms have run, so a
    // read lets (8 - k) / 2 items pass unread. Within each slice of 8 items
    // the clock is read after items 1, 5, 7 and 8, then the turn.
    let clock = 0;
    let writes = 0;
    const events: string[] = [];
    const target = watchedTarget(road, () => {
      clock += 1;
      writes++;
    });
    await exportItemImages({
      items: Array.from({ length: 16 }, (_, i) => picture(`p${i + 1}`, PNG)),
      target,
      pngOf: noBitmap,
      now: () => (events.push(`read ${writes}`), clock),
      between: async () => void events.push('turn'),
    });
    expect(events).toEqual(['read 0', 'read 1', 'read 5', 'read 7', 'read 8', 'turn', 'read 8', 'read 9', 'read 13', 'read 15']);
  });

  it('ends a slice when the clock goes back', async () => {
    // A wall clock set back must not hold the page until it catches up.
    const clocks = [100, 50, 50, 50];
    const events: string[] = [];
    await exportItemImages({
      items: [picture('a', PNG), picture('b', PNG), picture('c', PNG)],
      target: new MemoryExportTarget(),
      pngOf: noBitmap,
      now: () => clocks.shift() ?? 50,
      between: async () => void events.push('turn'),
      onProgress: (done) => events.push(`${done}`),
    });
    expect(events).toEqual(['1', 'turn', '3']);
  });
});

describe('imageExportReport', () => {
  const failures = Array.from({ length: 10 }, (_, i) => `f${i}`);
  it.each([
    [{ written: ['a.png'], failures: [] }, { kind: 'toast', text: 'Exported 1 image' }],
    [{ written: [], failures: [] }, { kind: 'toast', text: 'Exported 0 images' }],
    [{ written: [], failures }, { kind: 'error', title: 'Export failed', message: failures.slice(0, 8).join('\n') }],
    [
      { written: ['a.png', 'b.png'], failures: ['x: y'] },
      { kind: 'error', title: 'Some images were not exported', message: 'Exported 2.\nx: y' },
    ],
  ])('reports %o', (result, report) => {
    expect(imageExportReport(result)).toEqual(report);
  });
});

describe('imageExportProgressText', () => {
  it.each([
    [0, 1, 'Exporting images… 0 of 1'],
    [120, 2000, 'Exporting images… 120 of 2,000'],
    [999, 1000, 'Exporting images… 999 of 1,000'],
    [1234567, 1234567, 'Exporting images… 1,234,567 of 1,234,567'],
  ])('%i of %i reads %s, the same again from the kept formatter', (done, total, text) => {
    expect(imageExportProgressText(done, total)).toBe(text);
    expect(imageExportProgressText(done, total)).toBe(text);
  });
});
