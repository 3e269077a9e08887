// The Help menu's "Check for Updates…": asks the host whether a newer
// release exists and reports the answer in the native message dialog,
// offering the download page (after a failed check as well).

import { pageHelpFlowHost, type HelpFlowHost } from './helpFlowHost.ts';
import { DOWNLOAD_PAGE_URL } from './kolvexAddresses.ts';
import { failureMessage } from '../model/failureMessage.ts';

/** The host's answer to `check_for_updates`. */
export interface UpdateAnswer {
  installed: string;
  /** A newer version, or null when the running one is current. */
  available: string | null;
  notes: string | null;
}

/** Reads the host's update answer; throws naming the value when it is malformed. */
export function parseUpdateAnswer(value: unknown): UpdateAnswer {
  const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : null;
  const isTextOrNull = (field: unknown) => field === null || typeof field === 'string';
  if (!record || typeof record.installed !== 'string' || !isTextOrNull(record.available) || !isTextOrNull(record.notes ?? null)) {
    throw new Error(`check_for_updates answered ${JSON.stringify(value)}, not an update answer`);
  }
  return {
    installed: record.installed,
    available: record.available as string | null,
    notes: (record.notes ?? null) as string | null,
  };
}

const VIEW_DOWNLOAD = 'View Download';

// One check at a time in the page: a second choice of the menu row while a
// check runs shows nothing.
let isChecking = false;

export interface UpdateCheckOptions {
  /** The host, or null outside it; the page's host when not given. */
  host?: HelpFlowHost | null;
}

/** Checks for a newer release and reports it; never rejects, and shows nothing outside the host. */
export async function checkForUpdates(options: UpdateCheckOptions = {}): Promise<void> {
  if (isChecking) return;
  const host = options.host === undefined ? pageHelpFlowHost() : options.host;
  if (!host) return;
  isChecking = true;
  try {
    await runUpdateCheck(host);
  } catch {
    // The message dialog itself failed (no host to show it): nothing to tell.
  } finally {
    isChecking = false;
  }
}

async function runUpdateCheck(host: HelpFlowHost): Promise<void> {
  let title: string;
  let text: string;
  try {
    const answer = parseUpdateAnswer(await host.invoke('check_for_updates'));
    if (answer.available === null) {
      await host.message(`Installed version: ${answer.installed}`, { title: 'Kolvex is up to date', buttons: { ok: 'Close' } });
      return;
    }
    title = `Kolvex ${answer.available} is available`;
    text = `Installed version: ${answer.installed}`;
    if (answer.notes) text += `\n\n${answer.notes}`;
  } catch (failure) {
    title = 'Couldn’t check for updates';
    text = failureMessage(failure);
  }
  const choice = await host.message(text, { title, buttons: { ok: VIEW_DOWNLOAD, cancel: 'Close' } });
  if (choice !== VIEW_DOWNLOAD) return;
  try {
    await host.invoke('open_kolvex_link', { link: 'download' });
  } catch {
    await host.message(`Visit ${DOWNLOAD_PAGE_URL} in your browser.`, { title: 'Couldn’t open the download page' });
  }
}
