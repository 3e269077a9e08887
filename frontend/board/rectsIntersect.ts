// The board view's rectangle test is the model's: the picture caches cull
// with the same rule, so both agree on what is visible.
export { rectsIntersect, type Rect as RectLike } from '../model/geometry.ts';
