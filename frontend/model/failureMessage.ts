/** The message of a failure, or its text when it is no Error (the host rejects with plain strings). */
export function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
