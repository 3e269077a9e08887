// What the address of a board window asks of its start: chrome or none, a
// sample board, or a stress board of some size. Values come from outside,
// so every number is checked before it sizes anything.

/** A stress board's picture counts. */
export interface StressCounts {
  count: number;
  huge: number;
}

/** What a board window's start reads from its query. */
export interface StartQuery {
  isChromeOn: boolean;
  /** A sample board name, unchecked, or null. */
  scene: string | null;
  stress: StressCounts | null;
}

const DEFAULT_STRESS_COUNT = 40;
const DEFAULT_HUGE_COUNT = 4;
const UNTITLED = 'Untitled';
// Characters no file name may hold on the systems exports land on.
const UNSAFE_NAME_CHARACTERS = /[/\\:*?"<>|\u0000-\u001f\u007f]/g;

/** The start's reading of a query string ("?stress=10&huge=4"). */
export function readStartQuery(search: string): StartQuery {
  const query = new URLSearchParams(search);
  const stress = query.get('stress');
  return {
    isChromeOn: query.get('chrome') !== '0',
    scene: query.get('scene'),
    stress: stress === null ? null : stressCounts(stress, query.get('huge')),
  };
}

/**
 * Picture counts from the query's texts: a count that is 0 or no finite
 * number means 40; a huge count that is absent or no finite number means 4;
 * both are whole numbers, the huge count at least 0.
 */
export function stressCounts(stress: string, huge: string | null): StressCounts {
  const count = Math.floor(Number(stress));
  const hugeCount = huge === null ? NaN : Math.floor(Number(huge));
  return {
    count: Number.isFinite(count) && count !== 0 ? count : DEFAULT_STRESS_COUNT,
    huge: Number.isFinite(hugeCount) ? Math.max(0, hugeCount) : DEFAULT_HUGE_COUNT,
  };
}

/**
 * The base name of exports from the "scene" query: its last path part
 * without the last extension, unsafe characters as "_", "Untitled" when
 * nothing is left.
 */
export function exportBaseName(scene: string | null): string {
  if (scene === null) return UNTITLED;
  const base = scene.split(/[/\\]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const stem = (dot > 0 ? base.slice(0, dot) : base).replace(UNSAFE_NAME_CHARACTERS, '_');
  return stem.trim() === '' ? UNTITLED : stem;
}
