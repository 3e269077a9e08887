// Whether an in-page modal dialog (the browser save prompt, the close
// dialog) is open. The page's global key handlers do nothing while it is,
// so a key meant for the dialog never edits or saves the board behind it.

let openCount = 0;
const openListeners = new Set<() => void>();

/** Marks a modal dialog open; answers the release, which counts once however often it is called. */
export function holdModal(): () => void {
  openCount += 1;
  for (const listener of [...openListeners]) listener();
  let isHeld = true;
  return () => {
    if (!isHeld) return;
    isHeld = false;
    openCount -= 1;
  };
}

/** Whether any in-page modal dialog is open. */
export function isModalOpen(): boolean {
  return openCount > 0;
}

/** Calls the listener whenever a modal dialog opens (menus close then); answers the unsubscription. */
export function onModalOpen(listener: () => void): () => void {
  openListeners.add(listener);
  return () => openListeners.delete(listener);
}
