import { execFile, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, inject, it } from 'vitest';
import { NOTE_INJECTION_EXPECTED } from '../test/noteInjectionProbe.ts';
import { expectSameNoteLines } from '../test/noteLinesExpectation.ts';
import type { NoteLinesRow } from '../test/noteLinesProbe.ts';

// The desktop host runs the page in WebKitGTK: note text with markup must
// stay text there too, from the board, a paste and a drop alike.
const RUNNER = new URL('../../tools/webkit/evaluateInWebKit.py', import.meta.url).pathname;
const HAS_WEBKIT =
  spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"]).status === 0 &&
  spawnSync('sh', ['-c', 'command -v Xvfb']).status === 0;

const SCRIPT = `
const { noteInjectionProbe } = await import('/test/noteInjectionProbe.ts');
return JSON.stringify(await noteInjectionProbe());
`;

async function probeInWebKit(script: string): Promise<unknown> {
  const dir = mkdtempSync(join(tmpdir(), 'kolvex-webkit-'));
  try {
    const file = join(dir, 'probe.js');
    writeFileSync(file, script);
    const { stdout } = await promisify(execFile)('/usr/bin/python3', [RUNNER, `${inject('pageOrigin')}/test/harness.html`, file], {
      timeout: 180_000,
    });
    return JSON.parse(stdout);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe.skipIf(!HAS_WEBKIT)('note text in WebKitGTK', () => {
  it('shows markup as text and takes only the plain text of pasted or dropped markup', async () => {
    expect(await probeInWebKit(SCRIPT)).toEqual(NOTE_INJECTION_EXPECTED);
  });

  // WebKitGTK's text widths per unit of font size drift at small sizes.
  it('breaks a 112-character sentence into the same lines in the editor and on the card at any zoom, kerning off', async () => {
    const rows = await probeInWebKit(`
const { noteLinesProbe } = await import('/test/noteLinesProbe.ts');
return JSON.stringify(await noteLinesProbe());
`);
    expectSameNoteLines(rows as NoteLinesRow[]);
  });
});
