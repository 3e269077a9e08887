// Texts of the progress toast of a long open, import or save.

/** "Opening “trip.kolvex”…", then with the pictures' thumbnails done so far. */
export function openingProgressText(fileName: string, done?: number, total?: number): string {
  const start = `Opening “${fileName}”…`;
  if (total === undefined || total <= 0) return start;
  return `${start} ${done ?? 0} of ${total} ${total === 1 ? 'picture' : 'pictures'}`;
}

/** "Adding 12 pictures… 3 of 12": an import with the pictures added so far. */
export function addingProgressText(done: number, total: number): string {
  return `Adding ${total} ${total === 1 ? 'picture' : 'pictures'}… ${done} of ${total}`;
}

/** "Saving “trip.kolvex”…". */
export function savingProgressText(fileName: string): string {
  return `Saving “${fileName}”…`;
}

/** What a progress toast needs of the toaster. */
export interface ProgressToaster {
  progress(text: string): { update(text: string): void; end(): void };
}

/**
 * Runs a long task with a progress toast that `work` can update; the toast
 * goes when the task ends, so the caller's own final toast follows it.
 */
export async function withProgressToast<T>(toaster: ProgressToaster, text: string, work: (update: (text: string) => void) => Promise<T>): Promise<T> {
  const progress = toaster.progress(text);
  try {
    return await work((next) => progress.update(next));
  } finally {
    progress.end();
  }
}
