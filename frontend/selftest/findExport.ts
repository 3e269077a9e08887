// The self-test reaches the page's subsystems by the names of their exports,
// not by file paths, and loads them only when a check asks. A subsystem that
// has not been built yet then fails just the checks that need it, with an
// error naming what is missing, while the rest of the run goes on.

type ModuleLoader = () => Promise<unknown>;

// Every page module except tests, benchmarks and the tests' stand-ins, loaded
// on demand. A stand-in must never answer for the subsystem a check exercises.
const MODULES: Record<string, ModuleLoader> = import.meta.glob([
  '../model/**/*.ts',
  '../board/**/*.ts',
  '../focus/**/*.ts',
  '../playback-export/**/*.ts',
  '../platform/**/*.ts',
  '../commands/**/*.ts',
  '../frame/**/*.ts',
  '!../**/*.test.ts',
  '!../**/*.bench.ts',
  // A worker's script sets up message handlers: loading it in the page would take the page's.
  '!../**/*.worker.ts',
  '!../**/[Ff]ake*.ts',
]);

export type PageFolder = 'model' | 'board' | 'focus' | 'playback-export' | 'platform' | 'commands' | 'frame';

/** @internal Module paths of a folder, the file named after the export first. */
export function candidatePaths(paths: readonly string[], folders: readonly PageFolder[], name: string): string[] {
  const inFolders = paths.filter((p) => folders.some((f) => p.startsWith(`../${f}/`)));
  const named = inFolders.filter((p) => p.endsWith(`/${name}.ts`));
  return [...named, ...inFolders.filter((p) => !named.includes(p))];
}

/** Replacements of exports by name, each given the real export. */
type ExportReplacements = Record<string, (real: unknown) => unknown>;

// Tests of the self-test replace one subsystem through this global to show
// that its checks fail when the feature breaks. Only the development server
// has it: the production build drops the branch, so the built page never
// looks at the global.
function replaced(name: string, real: unknown): unknown {
  if (!import.meta.env.DEV) return real;
  const replace = (globalThis as { __kolvexSelftestReplace?: ExportReplacements }).__kolvexSelftestReplace?.[name];
  return replace ? replace(real) : real;
}

/**
 * The export of that name from the first module of the given folders that
 * has one. Throws an error naming the export when no module offers it yet.
 */
export async function findExport<T>(name: string, folders: readonly PageFolder[]): Promise<T> {
  for (const path of candidatePaths(Object.keys(MODULES), folders, name)) {
    const mod = (await MODULES[path]()) as Record<string, unknown>;
    if (name in mod) return replaced(name, mod[name]) as T;
  }
  throw new Error(`${name} is not available: no module in ${folders.join(', ')} exports it yet`);
}
