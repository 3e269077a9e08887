import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { serializeScene } from '../model/board-file/sceneFile.ts';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../test/browser.ts';

// The file flows in the running board window in Chromium: through the
// automation interface with the in-memory file service, the real decoders,
// and trusted keys for the paste.

const PICTURES = join(import.meta.dirname, '../test/fixtures/pictures');
const FIXTURES = ['quadrants.png', 'quadrants-orientation6.jpg', 'quadrants.gif', 'quadrants.webp', 'photo.heic'];
const fixture = (name: string) => new Uint8Array(readFileSync(join(PICTURES, name)));

let context: BrowserContext;
let profile: string;

beforeAll(async () => {
  profile = mkdtempSync(join(tmpdir(), 'kolvex-flows-'));
  context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport: { width: 900, height: 600 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: inject('pageOrigin') });
});

afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});

async function openBoard(): Promise<Page> {
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${inject('pageOrigin')}/index.html`);
  await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
  (page as Page & { errors: string[] }).errors = errors;
  return page;
}

const kolvex = <T>(page: Page, script: string, arg?: unknown): Promise<T> =>
  page.evaluate(({ script, arg }) => new Function('k', 'arg', `return (async () => {${script}})();`)((window as any).__kolvex, arg), { script, arg }) as Promise<T>;

describe('the file flows in the board window', () => {
  it('saves and reopens a board with PNG, JPEG, GIF, WebP and HEIC pictures byte for byte', async () => {
    const doc = new BoardDocument();
    for (const name of FIXTURES) {
      const item = new BoardItem('image');
      item.name = name;
      item.originalData = fixture(name);
      doc.items.push(item);
    }
    const page = await openBoard();
    const result = await kolvex<{ opened: unknown; saved: boolean; reopened: unknown; decoded: boolean[]; toast: string; bytes: string[]; dirty: boolean; path: string }>(
      page,
      `
      k.useTestFileService({ '/boards/in.kolvex': arg });
      const opened = await k.openPath('/boards/in.kolvex');
      const saved = await k.saveToPath('/boards/out.kolvex');
      k.resetSceneToEmpty();
      const reopened = await k.openPath('/boards/out.kolvex');
      const toBase64 = (bytes) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
      return {
        opened, saved, reopened,
        decoded: k.scene.items.map((item) => item.image !== null),
        toast: k.toast(),
        bytes: k.scene.items.map((item) => toBase64(item.originalData)),
        dirty: k.isDirty(),
        path: k.filePath(),
      };
      `,
      serializeScene(doc),
    );
    expect([result.opened, result.saved, result.reopened]).toEqual([{ ok: true, error: null }, true, { ok: true, error: null }]);
    expect(result.bytes.map((b64) => Buffer.from(b64, 'base64'))).toEqual(FIXTURES.map((name) => Buffer.from(fixture(name))));
    expect(result.decoded).toEqual([true, true, true, true, false]);
    expect(result.toast.split('\n')[0]).toBe('Loaded out.kolvex');
    expect(result.toast).toContain('“photo.heic”');
    expect([result.dirty, result.path]).toEqual([false, '/boards/out.kolvex']);
    expect((page as Page & { errors: string[] }).errors).toEqual([]);
    await page.close();
  });

  it('imports a PNG written to the system clipboard on Ctrl+V', async () => {
    const page = await openBoard();
    await page.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([bytes], { type: 'image/png' }) })]);
    }, Buffer.from(fixture('quadrants.png')).toString('base64'));
    await page.mouse.click(450, 300);
    await page.keyboard.press('Control+v');
    await page.waitForFunction(() => (window as any).__kolvex.scene.items.length === 1);
    const state = await kolvex<{ names: string[]; size: unknown; toast: string; selected: number; undo: number }>(
      page,
      `return { names: k.scene.items.map((i) => i.name), size: k.scene.items[0].size, toast: k.toast(), selected: k.scene.selection.size, undo: k.undoDepth() };`,
    );
    expect(state).toEqual({ names: ['Pasted image'], size: { width: 64, height: 48 }, toast: 'Loaded 1 image', selected: 1, undo: 1 });
    await page.close();
  });

  it('imports a file dropped on the board at the drop point and refuses a dropped board file', async () => {
    const page = await openBoard();
    const state = await page.evaluate(async (b64) => {
      const k = (window as any).__kolvex;
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const drop = (files: File[]) => {
        const data = new DataTransfer();
        for (const file of files) data.items.add(file);
        const canvas = document.getElementById('board')!;
        const rect = canvas.getBoundingClientRect();
        canvas.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: rect.left + 600, clientY: rect.top + 200, bubbles: true, cancelable: true }));
      };
      drop([new File([bytes], 'dropped.png', { type: 'image/png' })]);
      const until = async (test: () => boolean) => {
        for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 10));
      };
      await until(() => k.scene.items.length === 1);
      const item = k.scene.items[0];
      const first = { name: item.name, center: k.boardToScreen(item.center.x, item.center.y), toast: k.toast() };
      drop([new File(['{}'], 'other.kolvex', { type: '' })]);
      await until(() => k.toastKind() === 'error');
      return { first, second: { toast: k.toast(), count: k.scene.items.length } };
    }, Buffer.from(fixture('quadrants.png')).toString('base64'));
    expect(state.first.name).toBe('dropped.png');
    expect(state.first.toast).toBe('Loaded 1 image');
    expect(state.first.center.x).toBeCloseTo(600, 6);
    expect(state.first.center.y).toBeCloseTo(200, 6);
    expect(state.second).toEqual({ toast: 'Could not open 1 image', count: 1 });
    await page.close();
  });
});
