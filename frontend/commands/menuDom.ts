// Small DOM helpers the menu bar and the context menus share.
import type { WindowRect, WindowSize } from './menuPlacement.ts';

/** The element's box in window pixels. */
export function rectOf(element: Element): WindowRect {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** The window's inner size. */
export function viewSize(): WindowSize {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** A span of the class holding the text as text. */
export function textSpan(className: string, text: string): HTMLElement {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}
