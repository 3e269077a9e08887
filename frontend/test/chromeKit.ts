// The window chrome with a menu bar over a fake scene and fake controller,
// for the Chromium tests. Runs inside the page.
import { MenuBar } from '../commands/MenuBar.ts';
import { WindowChrome, type ChromeScene } from '../frame/WindowChrome.ts';
import type { ChromeMode } from '../frame/chromeModels.ts';
import { fakeMenuHost } from './menuKit.ts';

export interface ChromeWorld {
  chrome: WindowChrome;
  bar: MenuBar;
  scene: ChromeScene;
  state: { mode: ChromeMode; pinned: boolean; locked: boolean; clickThrough: boolean; filmstrip: boolean };
  ran: string[];
  titlebarMenus: { x: number; y: number }[];
}

let world: ChromeWorld | null = null;

/** A fresh chrome over a board with `items` items. */
export function mountChrome(options: { items?: number; fileURL?: string | null; dirty?: boolean } = {}): ChromeWorld {
  world?.chrome.dispose();
  world?.bar.dispose();
  const scene: ChromeScene = {
    items: { length: options.items ?? 3 },
    selection: { size: 0 },
    camera: { zoom: 1 },
    fileURL: options.fileURL ?? null,
    dirty: options.dirty ?? false,
    boardFlipped: false,
  };
  const state = { mode: 'board' as ChromeMode, pinned: false, locked: false, clickThrough: false, filmstrip: false };
  const ran: string[] = [];
  const titlebarMenus: { x: number; y: number }[] = [];
  const bar = new MenuBar(fakeMenuHost());
  const chrome = new WindowChrome({
    view: {},
    scene: () => scene,
    getMode: () => state.mode,
    isPinned: () => state.pinned,
    isLocked: () => state.locked,
    isClickThrough: () => state.clickThrough,
    isFilmstripOpen: () => state.filmstrip,
    showTooltips: true,
    setMode: (mode) => {
      state.mode = mode;
    },
    execute: (id) => ran.push(id),
    toggleLock: () => {
      state.locked = !state.locked;
      ran.push('toggleLock');
    },
    menuRoot: bar.root,
    titlebarMenu: (point) => titlebarMenus.push(point),
  });
  bar.attach();
  world = { chrome, bar, scene, state, ran, titlebarMenus };
  return world;
}

/** The world the last mount made. */
export function chromeWorld(): ChromeWorld {
  return world!;
}
