import { describe, expect, it } from 'vitest';
import {
  boardToolbarModel,
  emptyBoardHint,
  fileStem,
  itemCountText,
  middleEllipsis,
  statusVisible,
  titleBarModel,
  windowTitleText,
  zoomStatusText,
  type ChromeInput,
} from './chromeModels.ts';

const BASE: ChromeInput = {
  mode: 'board',
  itemCount: 3,
  selectionCount: 0,
  zoom: 1,
  fileURL: null,
  dirty: false,
  alwaysOnTop: false,
  locked: false,
  flipped: false,
  pointerInside: true,
  filmstripOpen: false,
  clickThrough: false,
  showTooltips: true,
  fullscreen: false,
};
const input = (over: Partial<ChromeInput>): ChromeInput => ({ ...BASE, ...over });

describe('titles', () => {
  it.each([
    [null, false, 'Untitled'],
    [null, true, 'Untitled*'],
    ['C:\\b\\Mood.final.kolvex', false, 'Mood.final'],
    ['/home/a/.kolvex', false, '.kolvex'],
    ['/home/a/board.kolvex', true, 'board*'],
    ['/home/a/noext', false, 'noext'],
    ['/home/a/<img src=x onerror=alert(1)>.kolvex', false, '<img src=x onerror=alert(1)>'],
  ])('%s (dirty %s) shows %s', (path, dirty, title) => {
    expect(windowTitleText(path, dirty)).toBe(title);
  });

  it('takes the stem after either separator', () => {
    expect(fileStem('a/b\\c.d.e')).toBe('c.d');
  });
});

describe('status texts', () => {
  it.each([
    [0.2234, 0, '22%'],
    [1.5, 3, '150% · 3 selected'],
    [0.005, 1, '1% · 1 selected'],
  ])('zoom %s with %s selected reads %s', (zoom, count, text) => {
    expect(zoomStatusText(zoom, count)).toBe(text);
  });

  it.each([
    [0, '0 items'],
    [1, '1 item'],
    [2, '2 items'],
  ])('%s items read %s', (count, text) => expect(itemCountText(count)).toBe(text));
});

describe('title bar', () => {
  it.each([
    ['windowed', {}, { visible: true, floating: false, showTitle: true, showPin: true }],
    ['fullscreen', { fullscreen: true }, { visible: true, floating: true, showTitle: false, showPin: false }],
    ['click-through', { clickThrough: true }, { visible: false, floating: false }],
    ['click-through in fullscreen', { clickThrough: true, fullscreen: true }, { visible: false, floating: false }],
  ] as const)('%s', (_name, over, expected) => {
    expect(titleBarModel(input(over))).toMatchObject(expected);
  });

  it('shows the status only on the board outside click-through', () => {
    expect([statusVisible(input({})), statusVisible(input({ mode: 'focus' })), statusVisible(input({ clickThrough: true }))]).toEqual([
      true,
      false,
      false,
    ]);
  });
});

describe('bottom toolbar', () => {
  const enabled = (over: Partial<ChromeInput>) => boardToolbarModel(input(over)).buttons.map((b) => b.enabled);

  it.each([
    ['a board with items', {}, [true, true, true, true]],
    ['an empty board', { itemCount: 0 }, [false, false, false, false]],
    ['a locked board', { locked: true }, [true, true, false, true]],
    // The lock must stay reachable, or the board could never be unlocked.
    ['a locked empty board', { itemCount: 0, locked: true }, [false, false, false, true]],
  ] as const)('enables the buttons of %s', (_name, over, expected) => {
    expect(enabled(over)).toEqual(expected);
  });

  it.each([
    ['pointer inside', {}, true],
    ['pointer outside', { pointerInside: false }, false],
    ['focus mode', { mode: 'focus' }, false],
    ['filmstrip open', { filmstripOpen: true }, false],
    ['click-through', { clickThrough: true }, false],
  ] as const)('visible with %s: %s', (_name, over, visible) => {
    expect(boardToolbarModel(input(over)).visible).toBe(visible);
  });

  it('dims an empty board and marks flip and lock active', () => {
    const model = boardToolbarModel(input({ itemCount: 0, flipped: true, locked: true }));
    expect(model.alpha).toBe(0.35);
    expect(model.buttons.map((b) => [b.action, b.active])).toEqual([
      ['flip', true],
      ['fit', false],
      ['optimize', false],
      ['lock', true],
    ]);
    expect(boardToolbarModel(input({})).alpha).toBe(1);
  });

  it('gives tooltips only while they are on', () => {
    expect(boardToolbarModel(input({})).buttons.map((b) => b.tooltip)).toEqual([
      'Flip board',
      'Fit board to window',
      'Optimize board / selected images',
      'Lock board — prevents image editing',
    ]);
    expect(boardToolbarModel(input({ showTooltips: false })).buttons.every((b) => b.tooltip === null)).toBe(true);
  });

  it('shows the empty-board hint only on an empty board in board mode', () => {
    expect([
      emptyBoardHint(input({ itemCount: 0 })),
      emptyBoardHint(input({})),
      emptyBoardHint(input({ itemCount: 0, mode: 'focus' })),
      emptyBoardHint(input({ itemCount: 0, clickThrough: true })),
    ]).toEqual([true, false, false, false]);
  });
});

describe('middleEllipsis', () => {
  // One unit per code point makes the candidates easy to read.
  const perChar = (text: string) => Array.from(text).length;

  it.each([
    ['no width', 'abcdef', 0, ''],
    ['empty text', '', 5, ''],
    ['text that fits', 'abc', 3, 'abc'],
    // n = 4 kept characters: two at each end.
    ['an even cut', 'abcdefgh', 5, 'ab…gh'],
    // n = 3: the start keeps one more than the end.
    ['an odd cut', 'abcdefgh', 4, 'ab…h'],
    ['one character and the ellipsis', 'abcdefgh', 2, 'a…'],
    ['only the ellipsis', 'abcdefgh', 1, '…'],
    ['not even the ellipsis', 'abcdefgh', 0.5, '…'],
  ])('%s', (_name, text, width, expected) => {
    expect(middleEllipsis(text, width, perChar)).toBe(expected);
  });

  it('never splits an emoji of a file name', () => {
    const title = 'ab😀cd😀ef';
    for (let width = 1; width <= 8; width++) {
      const shown = middleEllipsis(title, width, perChar);
      // A lone surrogate would not survive a round trip through UTF-8.
      expect(new TextDecoder().decode(new TextEncoder().encode(shown))).toBe(shown);
    }
    expect(middleEllipsis(title, 5, perChar)).toBe('ab…ef');
    expect(middleEllipsis(title, 6, perChar)).toBe('ab😀…ef');
  });
});
