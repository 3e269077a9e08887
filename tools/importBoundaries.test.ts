import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// Dependencies between the page's folders point one way: lower layers never
// import the ones that build on them, and pure layers never reach the DOM
// wiring in frame/ or commands/.
const FRONTEND = resolve(import.meta.dirname, '../frontend');
const ALLOWED: Record<string, string[]> = {
  model: [],
  board: ['model'],
  focus: ['model', 'board'],
  'playback-export': ['model', 'board', 'focus'],
  commands: ['model', 'board', 'focus', 'playback-export', 'frame'],
  frame: ['model', 'board', 'focus', 'playback-export', 'commands'],
  selftest: ['model', 'board', 'focus', 'playback-export', 'commands', 'frame', 'styles'],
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

describe('page folder boundaries', () => {
  it('every import stays within the folders its layer may use', () => {
    const violations: string[] = [];
    for (const [folder, allowed] of Object.entries(ALLOWED)) {
      const root = join(FRONTEND, folder);
      let files: string[];
      try {
        files = [...sourceFiles(root)];
      } catch {
        continue;
      }
      for (const file of files) {
        for (const spec of importsOf(readFileSync(file, 'utf8'))) {
          if (!spec.startsWith('.')) continue;
          const target = relative(FRONTEND, resolve(join(file, '..'), spec)).split('/')[0];
          if (target === folder || !(target in ALLOWED)) continue;
          if (!allowed.includes(target)) violations.push(`${relative(FRONTEND, file)} imports ${spec}`);
        }
      }
    }
    expect(violations).toEqual([]);
  });

  it('finds the imports it checks', () => {
    expect(importsOf(`import { a } from '../model/a.ts';\nconst m = await import('./b.ts');`)).toEqual([
      '../model/a.ts',
      './b.ts',
    ]);
  });
});
