// A held key taking over a press that has not become a real drag yet, and
// cancelling such a press.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { Point } from '../model/geometry.ts';
import type { BoardInputState } from './BoardInputState.ts';
import { restoreMoveOrigins } from './moveDrag.ts';

/** A move may still be taken over by Z, R or Alt while its pointer is this close to its press, screen pixels. */
export const TAKE_OVER_SLOP_PX = 2;

/** What decides a take-over. */
export interface TakeOverFacts {
  /** The running interaction's kind, or null. */
  interactionKind: string | null;
  panHeld: boolean;
  zoomGesture: boolean;
  rotateGesture: boolean;
  alt: boolean;
  /** The move's pointer is within 2 px of its press. */
  nearPress: boolean;
  hasItems: boolean;
  hasSelectionFrame: boolean;
  selectedCount: number;
  /** Whether the item under the last pointer is a picture. */
  imageUnderPointer: () => boolean;
}

/** The gesture that takes over the press, or null. */
export type TakeOverKind = 'pan' | 'zoomDrag' | 'rKeyRotation' | 'contentPan';

/** Which gesture, if any, takes over a move or marquee after a key changed. */
export function chooseTakeOver(facts: TakeOverFacts): TakeOverKind | null {
  const kind = facts.interactionKind;
  if (kind !== 'move' && kind !== 'marquee') return null;
  if (facts.panHeld) return 'pan';
  if (kind !== 'move' || !facts.nearPress) return null;
  if (facts.zoomGesture && facts.hasItems) return 'zoomDrag';
  if (facts.rotateGesture && facts.hasSelectionFrame) return 'rKeyRotation';
  if (facts.alt && facts.selectedCount <= 1 && facts.imageUnderPointer()) return 'contentPan';
  return null;
}

/** Whether a canvas point is within the take-over distance of another. */
export function isNearPress(pointer: Point, press: Point): boolean {
  return Math.hypot(pointer.x - press.x, pointer.y - press.y) <= TAKE_OVER_SLOP_PX;
}

/** The view effects of cancelling a press. */
export interface CancelHooks {
  selectionChanged(): void;
  /** Closes the open undo step; false drops it without an entry. */
  commitUndo(changed: boolean): void;
}

/**
 * Cancels a move or marquee press: a marquee's saved selection comes back,
 * a move's items go back to their origins, the pending click effects, the
 * armed zoom-to-item and the marquee are cleared. The step is dropped,
 * unless the press brought items to the front: that order stays, so it is
 * recorded like any other edit.
 */
export function cancelPress(
  document: BoardDocument,
  state: PressEffects & Pick<BoardInputState, 'interaction'>,
  hooks: CancelHooks,
): void {
  const interaction = state.interaction;
  if (interaction?.kind === 'marquee' && state.selectionBeforeMarquee) {
    document.selection = new Set(state.selectionBeforeMarquee);
    hooks.selectionChanged();
  }
  let reordered = false;
  if (interaction?.kind === 'move') {
    restoreMoveOrigins(document, interaction);
    reordered = interaction.reordered;
  }
  state.interaction = null;
  clearPressEffects(state);
  hooks.commitUndo(reordered);
}

/** What a press left pending: the click's selection change, the armed zoom-to-item, the saved selection, the marquee. */
export type PressEffects = Pick<BoardInputState, 'pendingAdd' | 'pendingDeselect' | 'pendingItemFocus' | 'selectionBeforeMarquee' | 'marquee'>;

/** Forgets what a press left pending. */
export function clearPressEffects(state: PressEffects): void {
  state.pendingAdd = null;
  state.pendingDeselect = null;
  state.pendingItemFocus = null;
  state.selectionBeforeMarquee = null;
  state.marquee = null;
}
