import { describe, expect, it } from 'vitest';
import { chromium, type Page } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inject } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH, openHarnessPerSuite } from '../test/browser.ts';

// A host channel as the host's start-up script defines it, answering every
// framework call with null (the label with the panel's) and recording it.
const FAKE_HOST = `
  window.__kolvexIsHost = true;
  window.__hostCalls = [];
  window.__kolvexHostChannel = {
    call(kind, name, args) {
      window.__hostCalls.push({ kind, name, args });
      return Promise.resolve(JSON.stringify({ ok: name === 'window.label' ? 'panel-main-settings' : null }));
    },
    listen() { return 1; },
    unlisten() {},
  };
`;

async function openPanelPage(query: string): Promise<{ page: Page; close(): Promise<void> }> {
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-chromium-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true });
  await context.addInitScript(FAKE_HOST);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${inject('pageOrigin')}/index.html${query}`);
  return {
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const closeCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __hostCalls: { name: string }[] }).__hostCalls.filter((c) => c.name === 'window.close').length);

describe('a panel document in the host', () => {
  it('becomes the Settings panel and closes on a real Escape', async () => {
    const { page, close } = await openPanelPage('?panel=settings&owner=main');
    try {
      await page.waitForSelector('[data-testid="settings-window"]', { state: 'attached' });
      expect(
        await page.evaluate(() => ({
          panel: document.documentElement.getAttribute('data-panel'),
          isPanelMode: document.body.classList.contains('panel-mode'),
          hasShell: document.getElementById('app-shell') !== null,
          hasSlot: document.querySelector('[data-window-controls]') !== null,
          title: document.title,
          background: getComputedStyle(document.body).backgroundColor,
          // The window's own shortcut store ran its one-time migration.
          defaultsVersion: localStorage.getItem('shortcutDefaultsVersion'),
        })),
      ).toEqual({
        panel: 'settings',
        isPanelMode: true,
        hasShell: false,
        hasSlot: false,
        title: 'Settings',
        background: 'rgb(39, 39, 43)',
        defaultsVersion: '2',
      });
      expect(await closeCalls(page)).toBe(0);
      await page.keyboard.press('Escape');
      await expect.poll(() => closeCalls(page)).toBe(1);
    } finally {
      await close();
    }
  });
});

describe('panel Escape and focus', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('closes on Escape unless an earlier handler took it or the editor records', async () => {
    await page.evaluate(async () => {
      const w = window as unknown as { closes: number; isRecording: boolean; reloads: string[] };
      w.closes = 0;
      w.isRecording = true;
      w.reloads = [];
      const { startPanel } = await (new Function('p', 'return import(p)') as (p: string) => Promise<any>)('/frame/startPanel.ts');
      await startPanel('shortcuts', {
        createStores: () => ({
          settings: { reload: () => void w.reloads.push('settings') },
          shortcuts: { reload: () => void w.reloads.push('shortcuts'), migrateDefaultsIfNeeded: () => void w.reloads.push('migrated') },
        }),
        createDialog: () => ({ open: () => undefined, reload: () => void w.reloads.push('dialog'), isRecording: () => w.isRecording }),
        close: () => void w.closes++,
      });
    });
    const closes = () => page.evaluate(() => (window as unknown as { closes: number }).closes);
    await page.keyboard.press('Escape');
    expect(await closes()).toBe(0);
    await page.evaluate(() => ((window as unknown as { isRecording: boolean }).isRecording = false));
    await page.evaluate(() => {
      const once = (e: KeyboardEvent) => {
        if (e.key === 'Escape') e.preventDefault();
        document.removeEventListener('keydown', once);
      };
      document.addEventListener('keydown', once);
    });
    await page.keyboard.press('Escape');
    expect(await closes()).toBe(0);
    await page.keyboard.press('Escape');
    expect(await closes()).toBe(1);
    expect(await page.evaluate(() => document.title)).toBe('Keyboard Shortcuts');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    expect(await page.evaluate(() => (window as unknown as { reloads: string[] }).reloads)).toEqual(['migrated', 'shortcuts', 'dialog']);
  });

  it('in a plain browser opens no window and broadcasts nothing', async () => {
    const result = await page.evaluate(async () => {
      const panels = await (new Function('p', 'return import(p)') as (p: string) => Promise<any>)('/frame/panelWindows.ts');
      panels.notifySettingsChanged();
      panels.notifyShortcutsChanged();
      await panels.closeCurrentWindow();
      await panels.closeOwnedPanels();
      const stop = await panels.listenPanelChanges({ settings: () => undefined, shortcuts: () => undefined });
      stop();
      return { isInHost: panels.inHost(), opened: await panels.openPanelWindow('settings') };
    });
    expect(result).toEqual({ isInHost: false, opened: false });
  });
});
