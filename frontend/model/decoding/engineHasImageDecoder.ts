/**
 * Whether the engine has WebCodecs' ImageDecoder: Chromium has it,
 * WebKitGTK does not. Asked at each call, so a page or test that takes it
 * away is heard.
 */
export function engineHasImageDecoder(): boolean {
  return typeof (globalThis as { ImageDecoder?: unknown }).ImageDecoder === 'function';
}
