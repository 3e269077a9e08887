import { describe, expect, it } from 'vitest';
import {
  COMMANDS,
  defaultCombo,
  findCommand,
  GESTURES,
  GRID_COMMANDS,
  menuCategories,
  MIGRATED_SHORTCUT_IDS,
  RESERVED_COMBOS,
  RESERVED_GESTURE_KEYS,
  shortcutCategories,
  type CommandCategory,
} from './commandRegistry.ts';
import { formatCombo, parseCombo } from './keyCombos.ts';

describe('command registry', () => {
  it('holds 45 commands with unique ids, grouped 7/1/7/7/6/10/7 by category', () => {
    expect(COMMANDS).toHaveLength(45);
    expect(new Set(COMMANDS.map((command) => command.id)).size).toBe(45);
    const counts = new Map<CommandCategory, number>();
    for (const command of COMMANDS) counts.set(command.category, (counts.get(command.category) ?? 0) + 1);
    expect(Object.fromEntries(counts)).toEqual({
      File: 7,
      App: 1,
      Edit: 7,
      Images: 7,
      Window: 6,
      Board: 10,
      Playback: 7,
    });
  });

  it('lets exactly Undo, Redo and the two frame steps repeat', () => {
    expect(COMMANDS.filter((command) => command.repeatable).map((command) => command.id)).toEqual([
      'undo',
      'redo',
      'playbackNextFrame',
      'playbackPrevFrame',
    ]);
  });

  it('writes every default canonically and gives no two commands the same one', () => {
    const defaults = COMMANDS.map(defaultCombo).filter((combo): combo is string => combo !== null);
    expect(defaults).toHaveLength(30);
    for (const combo of defaults) {
      const parsed = parseCombo(combo)!;
      expect(formatCombo(parsed.modifiers, parsed.key)).toBe(combo);
    }
    expect(new Set(defaults).size).toBe(defaults.length);
  });

  it.each([
    ['open', 'cmd+o'],
    ['loadImages', 'cmd+shift+o'],
    ['exportImages', 'cmd+alt+e'],
    ['settings', 'cmd+,'],
    ['delete', 'delete'],
    ['flipH', 'f'],
    ['clickThrough', 'alt+ctrl+i'],
    ['increaseOpacity', 'cmd+alt+up'],
    ['fullscreen', 'cmd+ctrl+f'],
    ['flipBoard', 'cmd+f'],
    ['fitBoard', 'cmd+0'],
    ['resetImage', '0'],
    ['resizeFrame', null],
    ['extractFrame', null],
  ])('%s defaults to %j', (id, combo) => {
    expect(defaultCombo(findCommand(id)!)).toBe(combo);
  });

  it('gives no default for an empty key and finds no unknown id', () => {
    expect(defaultCombo({ id: 'x', title: 'X', category: 'Edit', key: '' })).toBeNull();
    expect(findCommand('nothing')).toBeUndefined();
    expect(findCommand('constructor')).toBeUndefined();
  });

  it('keeps its titles with their typographic characters', () => {
    expect(findCommand('open')!.title).toBe('Open\u2026');
    expect(findCommand('settings')!.title).toBe('Settings\u2026');
    expect(findCommand('fitBoard')!.title).toBe('Fit Board to Window');
  });

  it('lists what the menus, the shortcut window and the stores need', () => {
    expect(RESERVED_COMBOS).toHaveLength(29);
    expect(new Set(RESERVED_COMBOS).size).toBe(29);
    expect(RESERVED_GESTURE_KEYS).toHaveLength(7);
    expect(MIGRATED_SHORTCUT_IDS).toHaveLength(11);
    for (const id of [...MIGRATED_SHORTCUT_IDS, ...GRID_COMMANDS]) expect(findCommand(id)).toBeDefined();
    expect(GESTURES.map((gesture) => [gesture.id, gesture.defaultBinding])).toEqual([
      ['gesturePan', 'space'],
      ['gestureZoom', 'z'],
      ['gestureRotate', 'r'],
      ['gesturePanContent', 'alt'],
    ]);
    expect([...menuCategories].sort()).toEqual([...new Set(COMMANDS.map((command) => command.category))].sort());
    expect(shortcutCategories.at(-1)).toBe('Modifier Keys');
    expect(shortcutCategories.slice(0, -1).toSorted()).toEqual([...menuCategories].sort());
  });
});
