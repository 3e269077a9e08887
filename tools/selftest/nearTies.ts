import { NOTE_REFERENCE_FONT_PX, wrapLine, type TextMeasure } from '../../frontend/board/noteLayout.ts';
import { NOTE_METRICS, noteScale } from '../../frontend/model/geometry.ts';

// Text widths differ between the engines by about 2 % (WebKitGTK rounds
// glyph advances), so a note-metrics text is usable only where every
// decision of the note layout is clear: no width it compares with the
// available width may lie within this share of it, on either side.
export const NEAR_TIE_SHARE = 0.03;

/**
 * The near ties of one text laid out at a size and width: every width the
 * wrapping compared with the available width that lay within the share of
 * it. `widthAtReference` measures at the reference font size; widths scale
 * with the size, as the page measures them.
 */
export function nearTies(text: string, fontSize: number, width: number, widthAtReference: TextMeasure): string[] {
  const margin = NOTE_METRICS.margin * noteScale(fontSize);
  const available = Math.max(width - 2 * margin, 1);
  const k = fontSize / NOTE_REFERENCE_FONT_PX;
  const ties: string[] = [];
  const measure: TextMeasure = (piece) => {
    const w = widthAtReference(piece) * k;
    // A line that would end in white space breaks at the next word either
    // way: only pieces ending in a visible character decide a break.
    const decides = /\S$/.test(piece);
    if (decides && Math.abs(w - available) <= NEAR_TIE_SHARE * available) ties.push(`"${piece}" ${w.toFixed(1)} against ${available.toFixed(1)}`);
    return w;
  };
  if (text !== '') for (const paragraph of text.split(/\r\n|\r|\n/)) wrapLine(paragraph, available, measure);
  return ties;
}

/**
 * The strings the layout of these texts measures, found by laying them out
 * with the widths known so far until no new string turns up.
 */
export function stringsToMeasure(cases: readonly { text: string; fontSize: number; width: number }[], known: ReadonlyMap<string, number>): string[] {
  const missing = new Set<string>();
  for (const c of cases) {
    nearTies(c.text, c.fontSize, c.width, (piece) => {
      const w = known.get(piece);
      if (w === undefined) missing.add(piece);
      return w ?? 0;
    });
  }
  return [...missing];
}
