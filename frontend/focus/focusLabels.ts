// What the focus view's labels read and which of its bar buttons work.

/** The label texts and button states of the single-picture view. */
export interface FocusLabels {
  index: string;
  zoom: string;
  /** Previous, Next, Grid, Flip, Rotate and Zoom. */
  navigationEnabled: boolean;
  resetEnabled: boolean;
  flipPressed: boolean;
}

/** The parts of the shown picture the labels read. */
export interface LabelledPicture {
  focusZoom: number;
  focusFlipX: boolean;
  hasFocusTransformChanges: boolean;
}

/** Opacity of a disabled bar button. */
export const DISABLED_BUTTON_OPACITY = 0.35;

/**
 * Labels for the shown picture at 0-based position in navigation order
 * (−1 when missing from it) of count pictures, or for no picture.
 */
export function focusLabels(current: LabelledPicture | null, position: number, count: number): FocusLabels {
  if (!current) {
    return { index: '0 / 0', zoom: '0%', navigationEnabled: count > 0, resetEnabled: false, flipPressed: false };
  }
  return {
    index: `${position < 0 ? 1 : position + 1} / ${count}`,
    zoom: `${Math.round(current.focusZoom * 100)}%`,
    navigationEnabled: count > 0,
    resetEnabled: current.hasFocusTransformChanges,
    flipPressed: current.focusFlipX,
  };
}
