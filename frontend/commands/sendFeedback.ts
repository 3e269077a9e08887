// The Help menu's "Send Feedback…": the host opens a feedback e-mail; when
// it cannot, the address is offered for copying instead.

import { pageHelpFlowHost, type HelpFlowHost } from './helpFlowHost.ts';
import { FEEDBACK_EMAIL } from './kolvexAddresses.ts';

export interface FeedbackOptions {
  /** The host, or null outside it; the page's host when not given. */
  host?: HelpFlowHost | null;
  /** Writes text to the system clipboard; the page's clipboard when not given. */
  writeClipboardText?: (text: string) => Promise<void>;
  /** Shows the page's prompt dialog with a value to copy by hand. */
  promptText?: (message: string, value: string) => void;
}

const COPY_ADDRESS = 'Copy Email Address';

/** Opens a feedback e-mail or offers the address; never rejects, and shows nothing outside the host. */
export async function sendFeedback(options: FeedbackOptions = {}): Promise<void> {
  const host = options.host === undefined ? pageHelpFlowHost() : options.host;
  if (!host) return;
  try {
    await host.invoke('open_kolvex_link', { link: 'feedback' });
    return;
  } catch {
    // The dialog below says what to do instead.
  }
  try {
    const choice = await host.message(`Send feedback to ${FEEDBACK_EMAIL} from your preferred email service.`, {
      title: 'Couldn’t open your email app',
      buttons: { ok: COPY_ADDRESS, cancel: 'Close' },
    });
    if (choice !== COPY_ADDRESS) return;
  } catch {
    // No dialog to show (outside the host): the flow ends.
    return;
  }
  try {
    await (options.writeClipboardText ?? writePageClipboardText)(FEEDBACK_EMAIL);
  } catch {
    (options.promptText ?? showPagePrompt)('Copy this email address', FEEDBACK_EMAIL);
  }
}

async function writePageClipboardText(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || !navigator.clipboard?.writeText) throw new Error('No clipboard to write to');
  await navigator.clipboard.writeText(text);
}

function showPagePrompt(message: string, value: string): void {
  if (typeof window !== 'undefined' && typeof window.prompt === 'function') window.prompt(message, value);
}
