import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { captureInChromium, captureInHost, type BoardCapture, type ExpectedBoard, type SceneChange } from './boardCaptures.ts';
import { judgeRendering } from './compareExpected.ts';
import type { Engine } from './compareSelftest.ts';
import { startXvfb, stopXvfb } from './runSelftestInHost.ts';
import { serveStatic } from './serveStatic.ts';

// Shows, in one engine, that the rendering comparison catches small real
// faults: boards changed through automation before the capture must fail
// against the engine's references, and the same boards reloaded unchanged
// through the same path must pass.

interface SceneItem {
  cx: number;
  crop?: number[];
  flipX?: boolean;
  kind?: string;
  noteAlignment?: number;
}

function editItems(edit: (items: SceneItem[]) => void): SceneChange {
  return (text) => {
    const scene = JSON.parse(text) as { items: SceneItem[] };
    edit(scene.items);
    return JSON.stringify(scene);
  };
}

export interface SceneFault {
  name: string;
  board: ExpectedBoard;
  change: SceneChange;
}

export const SCENE_FAULTS: readonly SceneFault[] = [
  { name: 'transforms with a crop of 0.12 instead of 0.10', board: 'transforms', change: editItems((items) => void (items[0].crop![0] = 0.12)) },
  { name: "transforms with card 2's flipX lost", board: 'transforms', change: editItems((items) => void (items[1].flipX = false)) },
  {
    name: 'notes with the right-aligned note set to left',
    board: 'notes',
    // Alignment 1 is right, 0 left.
    change: editItems((items) => void (items.find((i) => i.kind === 'note' && i.noteAlignment === 1)!.noteAlignment = 0)),
  },
  { name: 'basic with its middle picture moved by 2 units', board: 'basic', change: editItems((items) => void (items[1].cx += 2)) },
];

const UNCHANGED: SceneChange = (text) => text;

/** Captures each fault and each board unchanged, judges them; prints a line each and answers whether every one came out as it must. */
export async function showComparisonFaults(engine: Engine, capture: (board: ExpectedBoard, change: SceneChange) => Promise<BoardCapture>): Promise<boolean> {
  const diffDir = mkdtempSync(join(tmpdir(), 'kolvex-faults-'));
  let good = 0;
  let bad = 0;
  try {
    const cases = [
      ...SCENE_FAULTS.map((f) => ({ label: f.name, board: f.board, change: f.change, mustPass: false })),
      ...[...new Set(SCENE_FAULTS.map((f) => f.board))].map((board) => ({ label: `${board} reloaded unchanged`, board, change: UNCHANGED, mustPass: true })),
    ];
    for (const c of cases) {
      const shot = await capture(c.board, c.change).catch((error: unknown) => (error instanceof Error ? error : new Error(String(error))));
      const judged = judgeRendering(engine, c.board, shot, diffDir);
      const counted = /(\d+) px off/.exec(judged.line)?.[1];
      // A fault must fail by its pixels, never because no comparison was made.
      const asItMust = c.mustPass ? judged.ok : !judged.ok && counted !== undefined;
      if (asItMust) good++;
      else bad++;
      // The diff images go with the scratch folder: the line keeps the count.
      const said = judged.line.replace(/^\S+\s+/, '').replace(/; see .*$/, '');
      console.log(`${asItMust ? 'pass' : 'FAIL'}    ${c.label}: ${c.mustPass ? 'must pass' : 'must fail'}; ${said}`);
    }
  } finally {
    rmSync(diffDir, { recursive: true, force: true });
  }
  console.log(`comparison faults: ${good} passed, ${bad} failed, 0 skipped`);
  return bad === 0;
}

/** The faults in Chromium against the built page. */
export async function comparisonFaultsInChromium(distDir: string): Promise<boolean> {
  const server = await serveStatic(resolve(distDir));
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-faults-chromium-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, deviceScaleFactor: 1 });
  try {
    return await showComparisonFaults('chromium', (board, change) => captureInChromium(context, server.origin, board, change));
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    await server.close();
  }
}

/** The faults in the host's test build, each board in a fresh host under Xvfb. */
export async function comparisonFaultsInHost(hostBinary: string): Promise<boolean> {
  const { display, server } = await startXvfb();
  try {
    return await showComparisonFaults('webkitgtk', (board, change) => captureInHost(hostBinary, display, board, change));
  } finally {
    await stopXvfb(server);
  }
}
