import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { ExportController } from './ExportController.ts';
import type { ExportTarget } from './exportTargets.ts';
import { itemPngBytes } from './itemPngBytes.ts';

const PNG = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 1]);

function picture(name: string, bytes: Uint8Array | null): BoardItem {
  const item = new BoardItem('image');
  item.name = name;
  item.originalData = bytes;
  return item;
}

function controllerFor(scene: BoardDocument): ExportController {
  return new ExportController({
    session: {
      bitmapFor: () => null,
      peek: () => null,
      bitmaps: { ensureThumbnail: async () => null },
      frames: { decodeFrame: async () => null },
      grayscale: null,
    },
    board: { scene, cssWidth: 900, cssHeight: 600 },
    focus: () => null,
    getMode: () => 'board',
    toast: () => undefined,
    error: () => undefined,
    baseName: () => 'Untitled',
    storage: null,
    document: {} as Document,
    window: {} as Window,
  });
}

describe('ExportController', () => {
  it('runs one export at a time', async () => {
    const scene = new BoardDocument();
    scene.items = [picture('a', PNG), picture('b', PNG)];
    const exports = controllerFor(scene);
    const log: string[] = [];
    let openGate!: () => void;
    const gate = new Promise<void>((resolve) => (openGate = resolve));
    const target = (label: string, wait: Promise<void> | null): ExportTarget => ({
      exists: async () => false,
      writeFile: async (name) => {
        log.push(`${label} start ${name}`);
        if (wait) await wait;
        log.push(`${label} end ${name}`);
      },
    });
    const first = exports.exportImages(target('first', gate));
    const second = exports.exportImages(target('second', null));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(log).toEqual(['first start a.png']);
    openGate();
    await Promise.all([first, second]);
    expect(log.slice(-4)).toEqual(['second start a.png', 'second end a.png', 'second start b.png', 'second end b.png']);
  });

  it('records a picture without bytes or a decoded bitmap as a failure, never as an empty file', async () => {
    const scene = new BoardDocument();
    scene.items = [picture('drawn', null), picture('kept', PNG)];
    const written: string[] = [];
    const result = await controllerFor(scene).exportImages({ exists: async () => false, writeFile: async (name) => void written.push(name) });
    expect(result).toEqual({ written: ['kept.png'], failures: ['drawn'] });
    expect(written).toEqual(['kept.png']);
  });

  it('gives no PNG for an item without a decoded bitmap', () => {
    const item = picture('x', null);
    expect(itemPngBytes(item, { peek: () => null, bitmapFor: () => null }, null, {} as Document)).toBeNull();
  });
});
