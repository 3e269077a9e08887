// Where a key down on the board window goes: the view's own keys, the
// application's command router, the item clipboard without a router, or
// an arrow-key nudge.
import type { Point } from '../model/geometry.ts';
import { nudgeVector } from './selectionGeometry.ts';

/** What the routing of a key down reads. */
export interface KeyDownFacts {
  key: string;
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  /** Frame resize is on. */
  frameResize: boolean;
  /** Exactly one item, a note, is selected. */
  loneNoteSelected: boolean;
  hasRouter: boolean;
  boardLocked: boolean;
  /** R, Z or the pan key: the view's gesture keys, never routed. */
  isGestureKey: boolean;
}

/** What the view does with a key down after tracking it. */
export type KeyDownAction =
  | { kind: 'cancelFrameResize' }
  | { kind: 'finishFrameResize' }
  | { kind: 'editNote' }
  /** Ask the router; when it does not handle the key, nudge by the vector (if any). */
  | { kind: 'router'; nudge: Point | null }
  | { kind: 'copy' }
  | { kind: 'paste' }
  | { kind: 'nudge'; vector: Point }
  | { kind: 'none' };

/** The action for a key down the view is not ignoring (enabled, no note edited, not typed into a field). */
export function routeKeyDown(facts: KeyDownFacts): KeyDownAction {
  const { key, ctrl, meta, alt } = facts;
  if (facts.frameResize && key === 'Escape') return { kind: 'cancelFrameResize' };
  if (facts.frameResize && key === 'Enter') return { kind: 'finishFrameResize' };
  // A nudge would land in the frame resize's open undo step, so Escape
  // would silently revert it with the frame.
  if (facts.frameResize && nudgeVector(key, false)) return { kind: 'none' };
  if (key === 'Enter' && !ctrl && !meta && !alt && facts.loneNoteSelected) return { kind: 'editNote' };
  const command = ctrl || meta;
  // What the router leaves, the arrow keys may still nudge.
  const nudge = !alt && !facts.boardLocked ? nudgeVector(key, facts.shift) : null;
  if (!command) {
    if (facts.hasRouter && !facts.boardLocked && !facts.isGestureKey) return { kind: 'router', nudge };
    return nudge ? { kind: 'nudge', vector: nudge } : { kind: 'none' };
  }
  if (alt || facts.hasRouter) return { kind: 'none' };
  const letter = key.toLowerCase();
  if (letter === 'c') return { kind: 'copy' };
  if (letter === 'v') return { kind: 'paste' };
  return { kind: 'none' };
}
