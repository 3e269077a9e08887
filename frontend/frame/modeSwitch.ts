// The switch between the board and the focus viewer. Every switch releases
// the board view's input state, so no pointer or held key outlives the view
// that saw it go down.
import type { AppMode } from '../commands/AppController.ts';

/** The board view as the switch drives it. */
export interface ModeBoardView {
  commitNoteEditing(): void;
  releaseInputState?(): void;
  resize(): void;
  drawNow(): void;
  readonly canvas: { style: { visibility: string } };
}

/** The focus viewer as the switch drives it. */
export interface ModeFocusViewer {
  setActive(on: boolean): void;
}

export interface ModeSwitchOptions {
  view: ModeBoardView;
  /** Null until the focus viewer exists; the window then stays on the board. */
  focus(): ModeFocusViewer | null;
  /** Told after every switch (playback, menus, chrome, title). */
  onModeChanged(mode: AppMode): void;
}

/** The window's mode and its switch. */
export class ModeSwitch {
  #mode: AppMode = 'board';

  constructor(private readonly options: ModeSwitchOptions) {}

  get mode(): AppMode {
    return this.#mode;
  }

  /** Switches to the mode; nothing when it is current or no focus viewer exists. */
  setMode(mode: AppMode): void {
    if (mode === this.#mode) return;
    const focus = this.options.focus();
    if (!focus) return;
    const view = this.options.view;
    if (mode === 'focus') view.commitNoteEditing();
    view.releaseInputState?.();
    this.#mode = mode;
    view.canvas.style.visibility = mode === 'focus' ? 'hidden' : 'visible';
    focus.setActive(mode === 'focus');
    if (mode === 'board') {
      view.resize();
      view.drawNow();
    }
    this.options.onModeChanged(mode);
  }
}
