// Which step a press on the board belongs to: the first matching rule in a
// fixed order. The hit tests are asked lazily, in that order, so a press
// costs only the tests before its step.

/** What a press's decision reads; the functions are hit tests at the press point. */
export interface PressFacts {
  frameResize: boolean;
  panHeld: boolean;
  middleButton: boolean;
  zoomGesture: boolean;
  hasItems: boolean;
  boardLocked: boolean;
  rotateGesture: boolean;
  onActiveControl(): boolean;
  insideControlsBar(): boolean;
  greenHit(): boolean;
  knobHit(): number | null;
  handleHit(): number | null;
  bandHit(): boolean;
}

/** The step a press belongs to. */
export type PressStep =
  | { kind: 'frameResize' }
  | { kind: 'pan' }
  | { kind: 'zoomDrag' }
  | { kind: 'nothing' }
  | { kind: 'lockedPan' }
  | { kind: 'rKeyRotation' }
  | { kind: 'control' }
  | { kind: 'controlsBar' }
  | { kind: 'green' }
  | { kind: 'knob'; knob: number }
  | { kind: 'handle'; handle: number }
  | { kind: 'band' }
  | { kind: 'itemOrBlank' };

/** The first step that matches the press. */
export function decidePress(facts: PressFacts): PressStep {
  if (facts.frameResize) return { kind: 'frameResize' };
  if (facts.panHeld || facts.middleButton) return { kind: 'pan' };
  if (facts.zoomGesture) return facts.hasItems ? { kind: 'zoomDrag' } : { kind: 'nothing' };
  if (facts.boardLocked) return { kind: 'lockedPan' };
  if (facts.rotateGesture) return { kind: 'rKeyRotation' };
  if (facts.onActiveControl()) return { kind: 'control' };
  if (facts.insideControlsBar()) return { kind: 'controlsBar' };
  if (facts.greenHit()) return { kind: 'green' };
  const knob = facts.knobHit();
  if (knob !== null) return { kind: 'knob', knob };
  const handle = facts.handleHit();
  if (handle !== null) return { kind: 'handle', handle };
  if (facts.bandHit()) return { kind: 'band' };
  return { kind: 'itemOrBlank' };
}
