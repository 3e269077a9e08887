import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { endNudge, nudgeSelection, type NudgeState } from './nudge.ts';

function setup() {
  const doc = new BoardDocument();
  const a = new BoardItem('image');
  const b = new BoardItem('image');
  doc.items = [a, b];
  doc.selection = new Set([a.id]);
  const log: string[] = [];
  const hooks = { beginUndo: () => void log.push('begin'), commitUndo: (c: boolean) => void log.push(`commit ${c}`) };
  const state: NudgeState = { nudging: false, nudgeChanged: false };
  return { doc, a, b, log, hooks, state };
}

describe('nudge', () => {
  it('twenty repeats are one step that moves the selection only', () => {
    const { doc, a, b, log, hooks, state } = setup();
    for (let i = 0; i < 20; i++) nudgeSelection(doc, { x: 10, y: 0 }, state, hooks);
    endNudge(state, hooks);
    expect(a.center).toEqual({ x: 200, y: 0 });
    expect(b.center).toEqual({ x: 0, y: 0 });
    expect(log).toEqual(['begin', 'commit true']);
    expect(state).toEqual({ nudging: false, nudgeChanged: false });
  });

  it('with nothing selected closes an open step and moves nothing', () => {
    const { doc, log, hooks, state } = setup();
    nudgeSelection(doc, { x: 1, y: 0 }, state, hooks);
    doc.selection.clear();
    expect(nudgeSelection(doc, { x: 1, y: 0 }, state, hooks)).toBe(false);
    expect(log).toEqual(['begin', 'commit true']);
    endNudge(state, hooks);
    expect(log).toHaveLength(2);
  });
});
