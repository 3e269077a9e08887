/** A colour with channels meant to lie in 0..1. */
export interface ColourLike {
  r: number;
  g: number;
  b: number;
  a: number;
}

function channel(value: number): number {
  return Math.min(255, Math.max(0, Math.round(value * 255)));
}

/** CSS text "rgba(R, G, B, A)" of a 0..1 colour, channels rounded and clamped. */
export function colourToCss(colour: ColourLike): string {
  const alpha = Math.min(1, Math.max(0, colour.a));
  return `rgba(${channel(colour.r)}, ${channel(colour.g)}, ${channel(colour.b)}, ${alpha})`;
}
