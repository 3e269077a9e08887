import { describe, expect, it } from 'vitest';
import { decidePress, type PressFacts, type PressStep } from './decidePress.ts';

// The rules in their order, each with what switches it off. Row i switches
// off the rules before i and leaves every later one matching, so the table
// shows the order.
const RULES: [string, Partial<PressFacts>, PressStep][] = [
  ['frame resize', { frameResize: false }, { kind: 'frameResize' }],
  ['pan key', { panHeld: false }, { kind: 'pan' }],
  ['middle button', { middleButton: false }, { kind: 'pan' }],
  ['Z held', { zoomGesture: false }, { kind: 'zoomDrag' }],
  ['locked', { boardLocked: false }, { kind: 'lockedPan' }],
  ['R held', { rotateGesture: false }, { kind: 'rKeyRotation' }],
  ['active control', { onActiveControl: () => false }, { kind: 'control' }],
  ['controls bar', { insideControlsBar: () => false }, { kind: 'controlsBar' }],
  ['green handle', { greenHit: () => false }, { kind: 'green' }],
  ['knob', { knobHit: () => null }, { kind: 'knob', knob: 2 }],
  ['handle', { handleHit: () => null }, { kind: 'handle', handle: 5 }],
  ['frame band', { bandHit: () => false }, { kind: 'band' }],
];

function allMatching(asked: string[] = []): PressFacts {
  const hit =
    <T,>(name: string, value: T) =>
    (): T => {
      asked.push(name);
      return value;
    };
  return {
    frameResize: true,
    panHeld: true,
    middleButton: true,
    zoomGesture: true,
    hasItems: true,
    boardLocked: true,
    rotateGesture: true,
    onActiveControl: hit('control', true),
    insideControlsBar: hit('bar', true),
    greenHit: hit('green', true),
    knobHit: hit('knob', 2),
    handleHit: hit('handle', 5),
    bandHit: hit('band', true),
  };
}

function offBefore(index: number): Partial<PressFacts> {
  return Object.assign({}, ...RULES.slice(0, index).map(([, off]) => off)) as Partial<PressFacts>;
}

describe('decidePress', () => {
  it.each(RULES.map(([name, , step], i) => [name, i, step] as const))('%s decides before the later rules', (_name, index, step) => {
    expect(decidePress({ ...allMatching(), ...offBefore(index) })).toEqual(step);
  });

  it('falls through to the item or the blank board', () => {
    expect(decidePress({ ...allMatching(), ...offBefore(RULES.length) })).toEqual({ kind: 'itemOrBlank' });
  });

  it.each([
    // Z on an empty board does nothing; on a locked board Z still zooms and R pans.
    ['Z on an empty board', { ...offBefore(3), hasItems: false }, { kind: 'nothing' }],
    ['Z on a locked board', { ...offBefore(3), boardLocked: true }, { kind: 'zoomDrag' }],
    ['R on a locked board', { ...offBefore(4), boardLocked: true }, { kind: 'lockedPan' }],
  ])('%s', (_name, over, step) => {
    expect(decidePress({ ...allMatching(), ...over })).toEqual(step);
  });

  it('asks no hit test after the deciding one, and none before the key rules are passed', () => {
    const asked: string[] = [];
    decidePress({ ...allMatching(asked), ...offBefore(8) });
    expect(asked).toEqual(['green']);
    const none: string[] = [];
    decidePress({ ...allMatching(none), ...offBefore(4) });
    expect(none).toEqual([]);
  });
});
