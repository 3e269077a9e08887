import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { captureInChromium, machineFontLine, type SceneChange, type ExpectedBoard } from './boardCaptures.ts';
import { runComparisons, type ComparisonVerdict, type EngineDriver } from './compareExpected.ts';
import { compareSelftest, parseExpectations, summaryLine, type Engine, type ExpectationsFile, type PublishedResult } from './compareSelftest.ts';
import { serveStatic } from './serveStatic.ts';
import { verdictDisagreements, type PublishedSigns } from './verdictAgreement.ts';

// The outside harness of the page's self-test. It builds nothing: it serves
// the built page, opens it with "?selftest=1", waits (bounded) for the page
// to publish data-selftest, and judges every result against the
// expectations file.

const HERE = new URL('.', import.meta.url).pathname;
export const EXPECTATIONS_FILE = join(HERE, 'expectations.json');
/** 32 checks of at most 60 s each would be 32 minutes; a healthy run takes seconds. */
export const PUBLISH_WAIT_MS = 10 * 60_000;
const PAGE_ERROR_GRACE_MS = 20_000;

interface Published {
  passed: number;
  failed: number;
  results: PublishedResult[];
  finished: boolean;
}

/** Narrows the page's published record. */
export function readPublished(value: unknown): Published {
  const v = value as Partial<Published> | null;
  if (!v || !Array.isArray(v.results) || v.finished !== true) throw new Error('the page published no finished results record');
  for (const r of v.results) {
    if (typeof r?.name !== 'string' || typeof r.ok !== 'boolean' || typeof r.detail !== 'string') {
      throw new Error(`malformed result in the published record: ${JSON.stringify(r)}`);
    }
  }
  return v as Published;
}

/** Prints why the page gave no results and a verdict of one failure; answers false. */
export function reportNoResults(why: string): false {
  console.log(`selftest: ${why}`);
  console.log(summaryLine({ lines: [], passed: 0, failed: 1, skipped: 0 }));
  return false;
}

/** The expectations file, checked. */
export function readExpectations(): ExpectationsFile {
  return parseExpectations(JSON.parse(readFileSync(EXPECTATIONS_FILE, 'utf8')));
}

/** In the page: the attribute and the results block, beside the global. */
export const SIGNS_SCRIPT = `({ attribute: document.documentElement.getAttribute('data-selftest'), preText: document.querySelector('pre#selftest-results')?.textContent ?? null })`;

/**
 * Prints the verdict over the checks, the agreement of the page's own
 * verdict with them and the comparisons, each counted; answers whether the
 * run is acceptable.
 */
export function report(published: Published, engine: Engine, signs: PublishedSigns, comparisons: ComparisonVerdict): boolean {
  const expectations = readExpectations();
  const verdict = compareSelftest(published.results, expectations, engine);
  for (const line of verdict.lines) console.log(line);
  const disagreements = verdictDisagreements(published, signs);
  if (disagreements.length === 0) {
    verdict.passed++;
    console.log(`pass    page verdict: data-selftest "${signs.attribute}", ${published.passed} passed, ${published.failed} failed, pre#selftest-results equal to the results`);
  } else {
    verdict.failed++;
    console.log(`FAIL    page verdict: ${disagreements.join('; ')}`);
  }
  for (const line of comparisons.lines) console.log(line);
  verdict.passed += comparisons.passed;
  verdict.failed += comparisons.failed;
  console.log(`${summaryLine(verdict)} (${published.results.length} checks, the page's verdict, ${comparisons.passed + comparisons.failed} comparisons)`);
  return verdict.failed === 0;
}

/** The comparisons' view of Chromium: captures in new pages of the context, files fetched by the given page. */
export function chromiumDriver(context: BrowserContext, origin: string, fetchPage: Page, changes: Partial<Record<ExpectedBoard, SceneChange>> = {}): EngineDriver {
  return {
    engine: 'chromium',
    capture: (board) => captureInChromium(context, origin, board, changes[board]),
    fontLine: machineFontLine,
    async noteMetrics(cases) {
      const page = await context.newPage();
      try {
        await page.goto(`${origin}/index.html?scene=empty.kolvex`);
        await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true', undefined, { timeout: 60_000 });
        return await page.evaluate(async (cases) => {
          await document.fonts.ready;
          const k = (window as unknown as { __kolvex: { noteMetrics(t: string, f: number, w: number): { height: number; scale: number; margin: number } } }).__kolvex;
          return cases.map((c) => k.noteMetrics(c.text, c.fontSize, c.width));
        }, [...cases]);
      } finally {
        await page.close();
      }
    },
    async fetchExpected(name) {
      const answer = await fetchPage.evaluate(FETCH_SCRIPT(name));
      return decodeFetched(answer);
    },
  };
}

/** In the page: a file under expected/ from the page's own origin, as status and base64. */
export const FETCH_SCRIPT = (name: string) => `(async () => {
  const response = await fetch(${JSON.stringify(`expected/${name}`)}, { cache: 'no-cache' });
  const bytes = new Uint8Array(await response.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { status: response.status, base64: btoa(binary) };
})()`;

/** The fetched file's answer, checked. */
export function decodeFetched(answer: unknown): { status: number; bytes: Uint8Array } {
  const a = answer as { status?: unknown; base64?: unknown } | null;
  if (typeof a?.status !== 'number' || typeof a.base64 !== 'string') throw new Error(`the page answered no file: ${JSON.stringify(answer)}`);
  return { status: a.status, bytes: Buffer.from(a.base64, 'base64') };
}

/** Runs the self-test of the built page in Debian's Chromium. */
export async function runSelftestInChromium(distDir: string): Promise<boolean> {
  const server = await serveStatic(resolve(distDir));
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-selftest-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM_PATH,
      args: CHROMIUM_ARGS,
      headless: true,
      viewport: { width: 900, height: 600 },
    });
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      // An uncaught page error (the self-test failing to start) ends the
      // wait early unless the results still arrive shortly after it.
      let pageError: (message: string) => void = () => undefined;
      const failedToStart = new Promise<string>((resolve) => (pageError = resolve)).then(async (message) => {
        await new Promise((resolve) => setTimeout(resolve, PAGE_ERROR_GRACE_MS));
        return message;
      });
      // The page's performance figure, printed beside the verdict.
      page.on('console', (message) => {
        if (message.text().startsWith('40-item draw:')) console.log(`chromium: ${message.text()}`);
      });
      page.on('pageerror', (error) => {
        console.log(`page error: ${error.message}`);
        pageError(error.message);
      });
      await page.goto(`${server.origin}/index.html?selftest=1`);
      const published = page
        .waitForFunction(() => document.documentElement.hasAttribute('data-selftest'), undefined, {
          timeout: PUBLISH_WAIT_MS,
          polling: 250,
        })
        .then(
          () => null,
          () => `no results within ${PUBLISH_WAIT_MS / 1000} s`,
        );
      const problem = await Promise.race([published, failedToStart.then((m) => `a page error and no results: ${m}`)]);
      if (problem !== null) {
        return reportNoResults(`the page published nothing (${problem})`);
      }
      const record = readPublished(JSON.parse(await page.evaluate(() => JSON.stringify((window as unknown as { __kolvexTestResults?: unknown }).__kolvexTestResults ?? null))));
      const signs = (await page.evaluate(SIGNS_SCRIPT)) as PublishedSigns;
      const comparisons = await runComparisons(chromiumDriver(context, server.origin, page));
      return report(record, 'chromium', signs, comparisons);
    } finally {
      await context.close();
    }
  } finally {
    rmSync(profile, { recursive: true, force: true });
    await server.close();
  }
}
