// The board window's close road, until the window shell takes it over. In
// the host every close request of the window (its close button, the window
// manager) is held and handed to the guarded close, which may ask to save a
// changed board; the window goes only through `closeWindow`. In a plain
// browser the browser's own question guards a changed board.
import type { HostChannel, Unlisten } from '../platform/hostChannel.ts';
import { failureMessage } from '../model/failureMessage.ts';

export interface WindowCloseOptions {
  /** The host's channel, or null in a plain browser. */
  channel: HostChannel | null;
  /** The guarded close: decides about a changed board, then closes; true when the window went. */
  requestClose(): Promise<boolean>;
  /** Whether the board has unsaved changes. */
  isDirty(): boolean;
  /** The window whose unloading a browser guards; the page's own when not given. */
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
}

/** Holds the window's close requests for the guarded close; answers the unsubscription. */
export async function hookWindowClose(options: WindowCloseOptions): Promise<Unlisten> {
  const { channel } = options;
  if (channel) {
    return channel.currentWindow().onCloseRequested((event) => {
      // Always held: the guard decides, and a second request while it asks
      // reaches the guard too (it shares the decision, or offers to stop
      // waiting on a save that hangs).
      event.preventDefault();
      options.requestClose().catch(() => false);
    });
  }
  const target = options.target ?? window;
  const onBeforeUnload = (event: BeforeUnloadEvent) => {
    if (!options.isDirty()) return;
    event.preventDefault();
    // Older engines ask only when the return value is set.
    event.returnValue = '';
  };
  target.addEventListener('beforeunload', onBeforeUnload as EventListener);
  return () => target.removeEventListener('beforeunload', onBeforeUnload as EventListener);
}

/**
 * What closes the window for good once the guard allows it: the host
 * destroys it (a failure is told as "Could not close the window: " and the
 * window stays); a browser closes the window when script may close it.
 */
export function windowCloser(channel: HostChannel | null, toast: (text: string) => void, win?: Pick<Window, 'close' | 'closed'>): () => Promise<boolean> {
  if (channel) {
    return async () => {
      try {
        await channel.currentWindow().destroy();
        return true;
      } catch (failure) {
        toast(`Could not close the window: ${failureMessage(failure)}`);
        return false;
      }
    };
  }
  return async () => {
    const target = win ?? window;
    target.close();
    return target.closed;
  };
}
