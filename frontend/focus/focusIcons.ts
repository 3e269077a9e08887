// The focus viewer's and the grid's small icons, built as SVG elements in
// the current colour. The top bar's icons are the board's image controls.
import { controlIconSvg } from '../board/imageControls.ts';
import type { ImageControl } from '../board/imageControls.ts';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The names of the 16-unit icons. */
export type FocusIconName =
  | 'chevronLeft'
  | 'chevronRight'
  | 'grid'
  | 'gridFill'
  | 'minus'
  | 'plus'
  | 'multi'
  | 'multiOn'
  | 'selectAll'
  | 'selectAllOn'
  | 'trash';

type Shape = [tag: string, attributes: Record<string, string | number>];

const GRID_AT = [2, 6.5, 11];
const CHECK: Shape = ['path', { d: 'M5.6 8.1 7.3 9.8 10.5 6.4', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.3, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }];
const LINE = { stroke: 'currentColor', 'stroke-width': 1.6, 'stroke-linecap': 'round' };

function gridSquares(filled: boolean): Shape[] {
  const squares: Shape[] = [];
  for (const y of GRID_AT) {
    for (const x of GRID_AT) {
      squares.push([
        'rect',
        filled
          ? { x, y, width: 3, height: 3, rx: 0.55, fill: 'currentColor' }
          : { x, y, width: 3, height: 3, rx: 0.55, fill: 'none', stroke: 'currentColor', 'stroke-width': 1 },
      ]);
    }
  }
  return squares;
}

function shapesOf(name: FocusIconName): Shape[] {
  switch (name) {
    case 'chevronLeft':
      return [['path', { d: 'M10 3 5 8 10 13', fill: 'none', ...LINE, 'stroke-linejoin': 'round' }]];
    case 'chevronRight':
      return [['path', { d: 'M6 3 11 8 6 13', fill: 'none', ...LINE, 'stroke-linejoin': 'round' }]];
    case 'grid':
      return gridSquares(false);
    case 'gridFill':
      return gridSquares(true);
    case 'minus':
      return [['line', { x1: 3, y1: 8, x2: 13, y2: 8, ...LINE }]];
    case 'plus':
      return [
        ['line', { x1: 3, y1: 8, x2: 13, y2: 8, ...LINE }],
        ['line', { x1: 8, y1: 3, x2: 8, y2: 13, ...LINE }],
      ];
    case 'multi':
      return [['circle', { cx: 8, cy: 8, r: 5.5, fill: 'none', stroke: 'currentColor', 'stroke-width': 1.3 }], CHECK];
    case 'multiOn':
      return [['circle', { cx: 8, cy: 8, r: 6, fill: 'currentColor', opacity: 0.22 }], ...shapesOf('multi')];
    case 'selectAll':
      return [['rect', { x: 2.5, y: 2.5, width: 11, height: 11, rx: 1.5, fill: 'none', stroke: 'currentColor', 'stroke-width': 1.3 }], CHECK];
    case 'selectAllOn':
      return [['rect', { x: 2.5, y: 2.5, width: 11, height: 11, rx: 1.5, fill: 'currentColor', opacity: 0.22 }], ...shapesOf('selectAll')];
    case 'trash':
      return [
        [
          'path',
          {
            d: 'M2.5 4.5h11 M6 4.5V3a1 1 0 0 1 1-1h2a1 1 0 0 1 1 1v1.5 M4 4.5l.8 8.6a1 1 0 0 0 1 .9h4.4a1 1 0 0 0 1-.9l.8-8.6 M6.8 7v4.5 M9.2 7v4.5',
            fill: 'none',
            stroke: 'currentColor',
            'stroke-width': 1.3,
            'stroke-linecap': 'round',
            'stroke-linejoin': 'round',
          },
        ],
      ];
    default:
      return name satisfies never;
  }
}

/** A 16-unit icon shown at 16 × 16 px. */
export function focusIcon(name: FocusIconName): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  for (const [tag, attributes] of shapesOf(name)) {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(attributes)) shape.setAttribute(key, String(value));
    svg.appendChild(shape);
  }
  return svg;
}

/** A board image-control icon (24-unit) shown at 20 × 20 px; parsed from the board's own constants. */
export function controlIcon(name: ImageControl): SVGElement {
  const parsed = new DOMParser().parseFromString(controlIconSvg(name).replace('<svg ', `<svg xmlns="${SVG_NS}" `), 'image/svg+xml');
  const svg = document.importNode(parsed.documentElement, true) as unknown as SVGElement;
  svg.setAttribute('width', '20');
  svg.setAttribute('height', '20');
  return svg;
}
