import { execFile, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, inject, it } from 'vitest';
import { NOTE_INJECTION_EXPECTED } from '../test/noteInjectionProbe.ts';

// The desktop host runs the page in WebKitGTK: note text with markup must
// stay text there too, from the board, a paste and a drop alike.
const RUNNER = new URL('../../tools/webkit/evaluateInWebKit.py', import.meta.url).pathname;
const HAS_WEBKIT =
  spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"]).status === 0 &&
  spawnSync('sh', ['-c', 'command -v xvfb-run']).status === 0;

const SCRIPT = `
const { noteInjectionProbe } = await import('/test/noteInjectionProbe.ts');
return JSON.stringify(await noteInjectionProbe());
`;

describe.skipIf(!HAS_WEBKIT)('note text in WebKitGTK', () => {
  it('shows markup as text and takes only the plain text of pasted or dropped markup', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'kolvex-webkit-'));
    try {
      const script = join(dir, 'probe.js');
      writeFileSync(script, SCRIPT);
      const { stdout } = await promisify(execFile)('xvfb-run', ['-a', '/usr/bin/python3', RUNNER, `${inject('pageOrigin')}/test/harness.html`, script], {
        timeout: 180_000,
      });
      expect(JSON.parse(stdout)).toEqual(NOTE_INJECTION_EXPECTED);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
