import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// Dependencies between the page's folders point one way: lower layers never
// import the ones that build on them, and pure layers never reach the DOM
// wiring in frame/ or commands/. platform/ is the bridge to the host and the
// browser's own services: the commands stand on it, and it knows nothing of
// the board or the commands.
const FRONTEND = resolve(import.meta.dirname, '../frontend');
const ALLOWED: Record<string, string[]> = {
  model: [],
  board: ['model'],
  focus: ['model', 'board'],
  'playback-export': ['model', 'board', 'focus'],
  platform: ['model'],
  commands: ['model', 'board', 'focus', 'playback-export', 'platform'],
  frame: ['model', 'board', 'focus', 'playback-export', 'platform', 'commands'],
  selftest: ['model', 'board', 'focus', 'playback-export', 'platform', 'commands', 'frame', 'styles'],
  styles: [],
};

function* sourceFiles(dir: string): Generator<string> {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* sourceFiles(path);
    else if (name.endsWith('.ts') && !name.endsWith('.test.ts')) yield path;
  }
}

function importsOf(text: string): string[] {
  const found: string[] = [];
  const re = /(?:import|export)\s[^'"]*?from\s+['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;
  for (const m of text.matchAll(re)) found.push(m[1] ?? m[2]);
  return found;
}

/** Every page module (tests left out) with the page modules it imports, as paths under frontend/. */
function moduleGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(FRONTEND)) {
    const from = relative(FRONTEND, file);
    const to = importsOf(readFileSync(file, 'utf8'))
      .filter((spec) => spec.startsWith('.'))
      .map((spec) => relative(FRONTEND, resolve(join(file, '..'), spec)));
    graph.set(from, to);
  }
  return graph;
}

const folderOf = (path: string): string => path.split('/')[0];

/** The folder graph the modules make: an edge where any module of one imports a module of the other. */
function folderGraph(modules: Map<string, string[]>): Map<string, string[]> {
  const edges = new Map<string, Set<string>>();
  for (const [from, targets] of modules) {
    const folder = folderOf(from);
    if (!(folder in ALLOWED)) continue;
    const set = edges.get(folder) ?? new Set<string>();
    for (const target of targets) {
      const other = folderOf(target);
      if (other !== folder && other in ALLOWED) set.add(other);
    }
    edges.set(folder, set);
  }
  return new Map([...edges].map(([k, v]) => [k, [...v].sort()]));
}

/** One loop of the graph as its nodes in order (the first repeated at the end), or null where there is none. */
function findLoop(graph: ReadonlyMap<string, readonly string[]>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const seen = state.get(next);
      if (seen === 'open') return [...path.slice(path.indexOf(next)), next];
      if (seen === undefined) {
        const loop = visit(next);
        if (loop) return loop;
      }
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    if (state.has(node)) continue;
    const loop = visit(node);
    if (loop) return loop;
  }
  return null;
}

describe('page folder boundaries', () => {
  it('every import stays within the folders its layer may use', () => {
    const violations: string[] = [];
    for (const [from, targets] of moduleGraph()) {
      const folder = folderOf(from);
      const allowed = ALLOWED[folder];
      if (!allowed) continue;
      for (const target of targets) {
        const other = folderOf(target);
        if (other === folder || !(other in ALLOWED)) continue;
        if (!allowed.includes(other)) violations.push(`${from} imports ${target}`);
      }
    }
    expect(violations).toEqual([]);
  });

  // The lists above could be widened until two folders allow each other; the
  // graph the imports really make must still run one way.
  it('the folders import each other in no loop', () => {
    expect(findLoop(folderGraph(moduleGraph()))).toBeNull();
  });

  it('no module imports itself through others', () => {
    expect(findLoop(moduleGraph())).toBeNull();
  });

  it('finds the imports it checks', () => {
    expect(importsOf(`import { a } from '../model/a.ts';\nconst m = await import('./b.ts');`)).toEqual([
      '../model/a.ts',
      './b.ts',
    ]);
  });

  it.each([
    ['no edges', {}, null],
    ['a chain', { a: ['b'], b: ['c'], c: [] }, null],
    ['a shared lower layer', { a: ['b', 'c'], b: ['c'], c: [] }, null],
    ['two folders importing each other', { commands: ['frame'], frame: ['commands'] }, ['commands', 'frame', 'commands']],
    ['a loop of three below a root', { top: ['a'], a: ['b'], b: ['c'], c: ['a'] }, ['a', 'b', 'c', 'a']],
    ['a module importing itself', { a: ['a'] }, ['a', 'a']],
  ])('finds a loop: %s', (_name, edges, loop) => {
    expect(findLoop(new Map(Object.entries(edges)))).toEqual(loop);
  });
});
