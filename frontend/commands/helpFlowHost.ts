// The two host services the Help menu's flows use: a host command and the
// native message dialog. Outside the host there is neither.

import { getHostChannel } from '../platform/hostChannel.ts';
import { createHostDialogs, type MessageDialogOptions } from '../platform/hostDialogs.ts';

export interface HelpFlowHost {
  /** Calls a host command; rejects with the host's message. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Shows the native message dialog; answers the pressed button's label. */
  message(text: string, options?: MessageDialogOptions): Promise<string>;
}

/** The page's host, or null when the page runs in a plain browser. */
export function pageHelpFlowHost(): HelpFlowHost | null {
  const channel = getHostChannel();
  if (!channel) return null;
  const dialogs = createHostDialogs(channel);
  return {
    invoke: (command, args) => channel.invoke(command, args),
    message: (text, options) => dialogs.message(text, options),
  };
}
