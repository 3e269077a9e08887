import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { inject } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

const SEARCH_LINK = 'https://www.google.com/imgres?imgurl=https%3A%2F%2Fpics.example%2Fbig.jpg&tbnid=1';

describe('droppedUrls in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it.each([
    // The search result's target first, then the picture, then the link itself.
    [
      'an image-search link',
      { 'text/html': `<a href="${SEARCH_LINK}"><img src="https://thumbs.example/t.jpg"></a>`, 'text/plain': SEARCH_LINK },
      ['https://pics.example/big.jpg', 'https://thumbs.example/t.jpg', SEARCH_LINK],
    ],
    // A URL in the link, the URI list and the plain text is tried once.
    [
      'a repeated URL',
      { 'text/html': '<a href="https://x.example/a.png">a</a>', 'text/uri-list': '# a comment\r\nhttps://x.example/a.png\r\nhttps://x.example/b.png', 'text/plain': 'https://x.example/a.png' },
      ['https://x.example/a.png', 'https://x.example/b.png'],
    ],
    // Only http(s) and data:image count, in any case.
    [
      'other schemes',
      { 'text/uri-list': 'ftp://x.example/a.png\nfile:///etc/passwd\ndata:text/plain,hello\nDATA:IMAGE/PNG;base64,iVBORw0KGgo=', 'text/plain': 'javascript:alert(1)' },
      ['data:IMAGE/PNG;base64,iVBORw0KGgo='],
    ],
    ['nothing usable', { 'text/html': '<img src="relative.png"><a href="/local">x</a>', 'text/plain': 'just words' }, []],
  ])('%s', async (_name, data, expected) => {
    const urls = await page.evaluate(async (data: Record<string, string>) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { droppedUrls } = await load('/model/droppedUrls.ts');
      return droppedUrls({ getData: (type: string) => data[type] ?? '' });
    }, data);
    expect(urls).toEqual(expected);
  });

  it('never runs script in dropped HTML', async () => {
    const ran = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { droppedUrls } = await load('/model/droppedUrls.ts');
      const w = window as any;
      w.ran = false;
      droppedUrls({ getData: (type: string) => (type === 'text/html' ? '<img src="x:" onerror="window.ran = true"><svg onload="window.ran = true"></svg>' : '') });
      await new Promise((resolve) => setTimeout(resolve, 200));
      return w.ran;
    });
    expect(ran).toBe(false);
  });
});

describe('DropImporter with synthetic drops', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { DropImporter } = await load('/frame/DropImporter.ts');
      document.body.innerHTML = '<header style="height:40px">Kolvex</header><canvas style="display:block;width:400px;height:300px"></canvas>';
      const w = window as any;
      w.log = [];
      const importer = new DropImporter({
        targets: [document.querySelector('canvas')],
        native: false,
        pointFromEvent: (event: DragEvent) => ({ x: event.clientX, y: event.clientY }),
        reportFailure: () => w.log.push('Could not open 1 image'),
        importFiles: async (files: File[], point: { x: number; y: number }) => {
          w.log.push(`${files.map((f) => `${f.name} ${f.type} ${f.size}`).join(', ')} at ${point.x},${point.y}`);
        },
      });
      importer.attach();
      // Drops a DataTransfer built from files (name, type, byte count) and
      // texts, then waits until the log holds `lines` lines; the limit only
      // guards against a hang.
      w.drop = async (selector: string, files: [string, string, number][], texts: Record<string, string>, lines = 1, keepLog = false) => {
        if (!keepLog) w.log = [];
        const data = new DataTransfer();
        for (const [name, type, size] of files) data.items.add(new File([new Uint8Array(size)], name, { type }));
        for (const [type, text] of Object.entries(texts)) data.setData(type, text);
        const event = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true, clientX: 50, clientY: 60 });
        document.querySelector(selector)!.dispatchEvent(event);
        const end = performance.now() + 20_000;
        while (w.log.length < lines && performance.now() < end) await new Promise((resolve) => setTimeout(resolve, 10));
        return { isPrevented: event.defaultPrevented, log: w.log };
      };
    });
  });

  const origin = () => inject('pageOrigin');

  it.each([
    ['one PNG', [['a.png', 'image/png', 3]], {}, ['a.png image/png 3 at 50,60']],
    ['several PNGs', [['a.png', 'image/png', 3], ['b.png', 'image/png', 4]], {}, ['a.png image/png 3, b.png image/png 4 at 50,60']],
    ['a data URL', [], { 'text/plain': 'data:image/png;base64,iVBORw0KGgo=' }, ['Dropped image image/png 8 at 50,60']],
  ] as const)('imports %s', async (_name, files, texts, expected) => {
    expect(await page.evaluate(([f, t]) => (window as any).drop('canvas', f, t), [files, texts] as const)).toEqual({ isPrevented: true, log: expected });
  });

  it('fetches a dropped URL or picture from the server, and reports one failure for a 404', async () => {
    const drop = (texts: Record<string, string>) => page.evaluate((t) => (window as any).drop('canvas', [], t), texts);
    const byUrl = await drop({ 'text/uri-list': `${origin()}/images/tiny-1x1.png` });
    expect(byUrl.log).toEqual([expect.stringMatching(/^tiny-1x1\.png image\/png \d+ at 50,60$/)]);
    const byHtml = await drop({ 'text/html': `<img src="${origin()}/images/vector.svg">` });
    expect(byHtml.log).toEqual([expect.stringMatching(/^vector\.svg image\/svg\+xml \d+ at 50,60$/)]);
    const missing = await drop({ 'text/uri-list': `${origin()}/images/missing-picture.png` });
    expect(missing.log).toEqual(['Could not open 1 image']);
  });

  it('refuses a drop beside its targets and imports nothing', async () => {
    // A drop on the canvas after it shows when the refused one would have logged by.
    const refused = await page.evaluate(() => (window as any).drop('header', [['a.png', 'image/png', 3]], {}, 0));
    expect(refused.isPrevented).toBe(true);
    expect(await page.evaluate(() => (window as any).drop('canvas', [['b.png', 'image/png', 4]], {}, 1, true))).toEqual({
      isPrevented: true,
      log: ['b.png image/png 4 at 50,60'],
    });
    const isOverPrevented = await page.evaluate(() => {
      const event = new DragEvent('dragover', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true });
      document.querySelector('header')!.dispatchEvent(event);
      return [event.defaultPrevented, event.dataTransfer!.dropEffect];
    });
    expect(isOverPrevented).toEqual([true, 'none']);
  });
});
