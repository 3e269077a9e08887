import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { compareSelftest, parseExpectations, summaryLine, type Engine, type ExpectationsFile, type PublishedResult } from './compareSelftest.ts';
import { serveStatic } from './serveStatic.ts';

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

/** Prints the verdict; answers whether the run is acceptable. */
export function report(published: Published, engine: Engine): boolean {
  const expectations = readExpectations();
  const verdict = compareSelftest(published.results, expectations, engine);
  for (const line of verdict.lines) console.log(line);
  console.log(summaryLine(verdict));
  return verdict.failed === 0;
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
      const record = readPublished(await page.evaluate(() => (window as unknown as { __kolvexTestResults?: unknown }).__kolvexTestResults));
      return report(record, 'chromium');
    } finally {
      await context.close();
    }
  } finally {
    rmSync(profile, { recursive: true, force: true });
    await server.close();
  }
}
