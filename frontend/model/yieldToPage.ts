// Long work on the page's one thread gives the page a turn between its
// pieces: a message to itself runs after input, timers and drawing already
// queued, without the 4 ms clamp nested timers get.

/** Resolves in a later task of the page's event loop. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
