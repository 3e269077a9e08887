// The two ways a picture decode fails; both carry a code and a message fit
// to show the user.

/** Shown when a HEIC or HEIF photo is imported or decoded. */
export const HEIC_MESSAGE = 'Kolvex can’t open HEIC or HEIF photos yet. Export as JPEG or PNG and try again.';

/** Bytes of a format the system deliberately does not read (HEIC, HEIF). */
export class UnsupportedFormatError extends Error {
  override readonly name = 'UnsupportedFormatError';
  readonly code = 'unsupported-format';
  readonly userMessage: string;

  constructor(message: string) {
    super(message);
    this.userMessage = message;
  }
}

/** Bytes that no decoder could turn into a picture. */
export class ImageDecodeError extends Error {
  override readonly name = 'ImageDecodeError';
  readonly code = 'decode-failed';
  readonly userMessage: string;

  constructor(message: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.userMessage = message;
  }
}
