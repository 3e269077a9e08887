// The host's message dialog for the page: a title text or a record with the
// kind, the buttons and the OK label.

import { getHostChannel } from './hostChannel.ts';
import { createHostDialogs, type MessageDialogOptions } from './hostDialogs.ts';

/** Shows the host's message dialog; answers the pressed button's label. Rejects outside the host. */
export async function showMessageDialog(text: string, options?: string | MessageDialogOptions): Promise<string> {
  const channel = getHostChannel();
  if (!channel) throw new Error('The message dialog needs the Kolvex desktop host');
  try {
    return await createHostDialogs(channel).message(text, options);
  } catch (failure) {
    throw asError(failure);
  }
}

/** The host's plain-text failures as Errors with that text. */
export function asError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(String(failure));
}
