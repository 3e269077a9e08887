// WebKitGTK turns a middle click into a paste of the X primary selection,
// run as the default of the middle button's mouse events. On the board the
// middle button pans and does nothing else, so its defaults are refused.

/** The mouse events whose default starts the engine's middle-click paste. */
export const MIDDLE_CLICK_EVENTS = ['mousedown', 'mouseup', 'auxclick'] as const;

/** Refuses the default of a middle-button mouse event. */
export function preventMiddleClickPaste(event: Event): void {
  if ((event as MouseEvent).button === 1) event.preventDefault();
}
