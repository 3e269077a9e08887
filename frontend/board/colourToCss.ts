import { clamp } from '../model/geometry.ts';

/** A colour with channels meant to lie in 0..1. */
export interface ColourLike {
  r: number;
  g: number;
  b: number;
  a: number;
}

// A channel that is not a finite number counts as 0, as when a board file is read.
function unit(value: number): number {
  return Number.isFinite(value) ? clamp(value, 0, 1) : 0;
}

function channel(value: number): number {
  return Math.round(unit(value) * 255);
}

/** CSS text "rgba(R, G, B, A)" of a 0..1 colour, channels rounded and clamped. */
export function colourToCss(colour: ColourLike): string {
  const alpha = unit(colour.a);
  return `rgba(${channel(colour.r)}, ${channel(colour.g)}, ${channel(colour.b)}, ${alpha})`;
}
