import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { openHarnessPerSuite } from '../test/browser.ts';

// The browser's file service where the browser has no pickers: the hidden
// file input, the in-page save prompt and downloads, driven with real input.
describe('BrowserFileService without pickers', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  beforeAll(async () => {
    await page.addStyleTag({ url: '/styles/kolvex.css' });
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { BrowserFileService } = await load('/platform/BrowserFileService.ts');
      const { isModalOpen } = await load('/model/modalFlag.ts');
      const w = window as any;
      w.alerts = [];
      w.files = new BrowserFileService({ window: { alert: (text: string) => w.alerts.push(text) } });
      w.isModalOpen = isModalOpen;
    });
  });

  it('opens files through a hidden input and reads them back', async () => {
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser'),
      page.evaluate(() => void ((window as any).opened = (window as any).files.openPaths({ kind: 'scene' }))),
    ]);
    expect(chooser.isMultiple()).toBe(true);
    await chooser.setFiles([
      { name: 'a.png', mimeType: 'image/png', buffer: Buffer.from([1, 2, 3]) },
      { name: 'b.kolvex', mimeType: 'application/json', buffer: Buffer.from('{}') },
    ]);
    const result = await page.evaluate(async () => {
      const w = window as any;
      const paths: string[] = await w.opened;
      return {
        paths,
        bytes: [...(await w.files.readBytes(paths[0]))],
        text: await w.files.readText(paths[1]),
        exists: await w.files.exists(paths[0]),
        inputs: document.querySelectorAll('input[type=file]').length,
        missing: await w.files.readBytes('browser://9/x.png').catch((e: Error) => e.message),
      };
    });
    expect(result).toEqual({
      paths: ['browser://1/a.png', 'browser://2/b.kolvex'],
      bytes: [1, 2, 3],
      text: '{}',
      exists: true,
      inputs: 0,
      missing: 'No such file: browser://9/x.png',
    });
  });

  const startSave = () =>
    page.evaluate(() => void ((window as any).saved = (window as any).files.savePath({ suggestedName: 'Untitled', extension: 'kolvex', description: 'Kolvex board' })));
  const saved = () => page.evaluate(() => (window as any).saved);

  it('asks for the name in a modal prompt: Cancel and a press outside answer null', async () => {
    await startSave();
    await page.waitForSelector('[data-testid="browser-save-dialog"]');
    expect(
      await page.evaluate(() => {
        const field = document.querySelector<HTMLInputElement>('[data-testid="browser-dialog-path"]')!;
        return {
          value: field.value,
          isFocused: document.activeElement === field,
          selected: [field.selectionStart, field.selectionEnd],
          isModal: (window as any).isModalOpen(),
          testIds: [...document.querySelectorAll('[data-testid^="browser-"]')].map((e) => `${e.className}=${(e as HTMLElement).dataset.testid}`),
        };
      }),
    ).toEqual({
      value: 'Untitled.kolvex',
      isFocused: true,
      selected: [0, 15],
      isModal: true,
      testIds: [
        'browser-dialog-overlay=browser-save-dialog',
        'browser-dialog=browser-dialog',
        'browser-dialog-title=browser-dialog-title',
        'browser-dialog-path=browser-dialog-path',
        'browser-dialog-buttons=browser-dialog-buttons',
        'browser-dialog-cancel=browser-dialog-cancel',
        'browser-dialog-confirm=browser-dialog-confirm',
      ],
    });
    await page.click('[data-testid="browser-dialog-cancel"]');
    expect(await saved()).toBeNull();
    expect(await page.evaluate(() => ({ gone: !document.querySelector('.browser-dialog-overlay'), isModal: (window as any).isModalOpen() }))).toEqual({
      gone: true,
      isModal: false,
    });

    await startSave();
    await page.waitForSelector('[data-testid="browser-save-dialog"]');
    // A press inside the box keeps the prompt; one outside it cancels.
    await page.click('[data-testid="browser-dialog-title"]');
    expect(await page.$('[data-testid="browser-save-dialog"]')).not.toBeNull();
    await page.mouse.click(4, 4);
    expect(await saved()).toBeNull();
    expect(await page.$('[data-testid="browser-save-dialog"]')).toBeNull();
  });

  it('saves under the typed name as a download', async () => {
    await startSave();
    await page.waitForSelector('[data-testid="browser-save-dialog"]');
    await page.keyboard.type('  C:\\boards\\my board  ');
    await page.click('[data-testid="browser-dialog-confirm"]');
    const path = await saved();
    expect(path).toMatch(/^browser-download:\/\/\d+\/my board\.kolvex$/);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate((p) => (window as any).files.writeBytes(p, new TextEncoder().encode('{"format":"kolvex"}')), path),
    ]);
    expect(download.suggestedFilename()).toBe('my board.kolvex');
    expect(readFileSync(await download.path()).toString()).toBe('{"format":"kolvex"}');
    expect(await page.evaluate(() => document.querySelectorAll('a[download]').length)).toBe(0);
  });

  it('answers a blank name with null and reports errors through alert', async () => {
    await startSave();
    await page.waitForSelector('[data-testid="browser-save-dialog"]');
    await page.keyboard.press('Delete');
    await page.keyboard.type('   ');
    await page.click('[data-testid="browser-dialog-confirm"]');
    expect(await saved()).toBeNull();
    await page.evaluate(() => (window as any).files.showError('Save failed', 'disk full'));
    expect(await page.evaluate(() => (window as any).alerts)).toEqual(['Save failed\n\ndisk full']);
  });
});
