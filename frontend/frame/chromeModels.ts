// What the window chrome shows, computed from one input record so the chrome
// can be refreshed at any moment from the current state.

/** The chrome's tooltip texts. */
export const CHROME_TOOLTIPS = {
  pin: 'Always on top',
  board: 'Board',
  focus: 'Focus',
  flip: 'Flip board',
  fit: 'Fit board to window',
  optimize: 'Optimize board / selected images',
  lock: 'Lock board — prevents image editing',
} as const;

export type ChromeMode = 'board' | 'focus';

/** Everything the chrome shows depends on, read anew at every refresh. */
export interface ChromeInput {
  mode: ChromeMode;
  itemCount: number;
  selectionCount: number;
  zoom: number;
  fileURL: string | null;
  dirty: boolean;
  alwaysOnTop: boolean;
  locked: boolean;
  flipped: boolean;
  pointerInside: boolean;
  filmstripOpen: boolean;
  clickThrough: boolean;
  showTooltips: boolean;
  fullscreen: boolean;
}

export interface TitleBarModel {
  visible: boolean;
  floating: boolean;
  showTitle: boolean;
  showPin: boolean;
  title: string;
  mode: ChromeMode;
  pinActive: boolean;
  pinTooltip: string;
  boardTooltip: string;
  focusTooltip: string;
}

export type BarAction = 'flip' | 'fit' | 'optimize' | 'lock';

export interface BarButtonModel {
  action: BarAction;
  enabled: boolean;
  active: boolean;
  tooltip: string | null;
}

export interface BoardToolbarModel {
  visible: boolean;
  alpha: number;
  buttons: BarButtonModel[];
}

/** The file name of a path without its last extension; a leading dot is no extension. */
export function fileStem(path: string): string {
  const parts = path.split(/[/\\]/);
  const name = parts[parts.length - 1] ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The header's title: the file's stem or "Untitled", with "*" when edited. */
export function windowTitleText(fileURL: string | null, dirty: boolean): string {
  const stem = fileURL ? fileStem(fileURL) : '';
  return (stem || 'Untitled') + (dirty ? '*' : '');
}

/** The header: hidden in click-through, floating (no title, no pin) in fullscreen. */
export function titleBarModel(input: ChromeInput): TitleBarModel {
  const floating = input.fullscreen && !input.clickThrough;
  return {
    visible: !input.clickThrough,
    floating,
    showTitle: !floating,
    showPin: !floating,
    title: windowTitleText(input.fileURL, input.dirty),
    mode: input.mode,
    pinActive: input.alwaysOnTop,
    pinTooltip: CHROME_TOOLTIPS.pin,
    boardTooltip: CHROME_TOOLTIPS.board,
    focusTooltip: CHROME_TOOLTIPS.focus,
  };
}

/** Whether the status line and the item count show. */
export function statusVisible(input: ChromeInput): boolean {
  return input.mode === 'board' && !input.clickThrough;
}

/** "22%", or "150% · 3 selected" with a selection. */
export function zoomStatusText(zoom: number, selectionCount: number): string {
  const percent = `${Math.round(zoom * 100)}%`;
  return selectionCount > 0 ? `${percent} · ${selectionCount} selected` : percent;
}

/** "0 items", "1 item", "2 items". */
export function itemCountText(count: number): string {
  return `${count} item${count === 1 ? '' : 's'}`;
}

/**
 * The bottom toolbar. The lock button stays enabled on a locked board even
 * when it is empty, so a board locked and then emptied can be unlocked.
 */
export function boardToolbarModel(input: ChromeInput): BoardToolbarModel {
  const isEmpty = input.itemCount === 0;
  const tip = (action: BarAction): string | null => (input.showTooltips ? CHROME_TOOLTIPS[action] : null);
  const button = (action: BarAction, enabled: boolean, active: boolean): BarButtonModel => ({
    action,
    enabled,
    active,
    tooltip: tip(action),
  });
  return {
    visible: input.mode === 'board' && input.pointerInside && !input.filmstripOpen && !input.clickThrough,
    alpha: isEmpty ? 0.35 : 1,
    buttons: [
      button('flip', !isEmpty, input.flipped),
      button('fit', !isEmpty, false),
      button('optimize', !isEmpty && !input.locked, false),
      button('lock', !isEmpty || input.locked, input.locked),
    ],
  };
}

/** Whether the large add button of an empty board shows. */
export function emptyBoardHint(input: ChromeInput): boolean {
  return input.mode === 'board' && input.itemCount === 0 && !input.clickThrough;
}

/**
 * The text shortened in its middle to fit the width: the longest candidate
 * (start keeping one more character than the end) that measures within it.
 * Counts code points, so a character outside the basic plane (an emoji in a
 * file name) is never split into halves.
 */
export function middleEllipsis(text: string, width: number, measure: (text: string) => number): string {
  if (width <= 0) return '';
  if (text === '' || measure(text) <= width) return text;
  const chars = Array.from(text);
  for (let n = chars.length - 1; n >= 1; n--) {
    const head = chars.slice(0, Math.ceil(n / 2)).join('');
    const tailCount = Math.floor(n / 2);
    const tail = tailCount > 0 ? chars.slice(chars.length - tailCount).join('') : '';
    const candidate = `${head}…${tail}`;
    if (measure(candidate) <= width) return candidate;
  }
  return '…';
}
