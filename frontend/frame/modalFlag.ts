// Whether an in-page modal dialog (the browser save prompt, the close
// dialog) is open. The page's global key handlers do nothing while it is,
// so a key meant for the dialog never edits or saves the board behind it.

let openCount = 0;

/** Marks a modal dialog open; answers the release, which counts once however often it is called. */
export function holdModal(): () => void {
  openCount += 1;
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
