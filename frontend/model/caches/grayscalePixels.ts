// Grey copies computed from the pixels themselves: WebKitGTK's canvas has no
// `filter`, so the luma is worked out here for every engine. Pure.

/** Replaces red, green and blue of straight RGBA pixels by their Rec. 709 luma, in place; alpha stays. */
export function grayscalePixels(rgba: Uint8ClampedArray): void {
  for (let i = 0; i < rgba.length; i += 4) {
    const y = Math.round(0.2126 * rgba[i] + 0.7152 * rgba[i + 1] + 0.0722 * rgba[i + 2]);
    // Uint8ClampedArray clamps to 0..255 on store.
    rgba[i] = rgba[i + 1] = rgba[i + 2] = y;
  }
}
