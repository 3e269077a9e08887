/** Which cache tier a drawable picture comes from. */
export type BitmapTier = 'thumb' | 'full';

/** A drawable picture of width × height pixels handed to drawing. */
export interface TieredBitmap {
  source: CanvasImageSource;
  width: number;
  height: number;
  tier: BitmapTier;
}
