// The chrome's inline vector icons, stroked with the current text colour.
// Header icons sit on a 16-unit grid, toolbar icons on a 24-unit grid.

const SVG = 'http://www.w3.org/2000/svg';

interface IconShape {
  /** Path data; a leading "!" fills the path instead of stroking it. */
  paths: readonly string[];
  grid: 16 | 24;
}

const SHAPES = {
  pin: { grid: 16, paths: ['M6 2.5h4', 'M6.5 2.5v4L4.5 9h7l-2-2.5v-4', 'M8 9v4.5'] },
  pinFilled: { grid: 16, paths: ['M6 2.5h4', '!M6.5 2.5v4L4.5 9h7l-2-2.5v-4z', 'M8 9v4.5'] },
  grid: {
    grid: 16,
    paths: [
      'M3.5 2.5h2.5a1 1 0 0 1 1 1v2.5a1 1 0 0 1-1 1h-2.5a1 1 0 0 1-1-1v-2.5a1 1 0 0 1 1-1z',
      'M10 2.5h2.5a1 1 0 0 1 1 1v2.5a1 1 0 0 1-1 1h-2.5a1 1 0 0 1-1-1v-2.5a1 1 0 0 1 1-1z',
      'M3.5 9h2.5a1 1 0 0 1 1 1v2.5a1 1 0 0 1-1 1h-2.5a1 1 0 0 1-1-1v-2.5a1 1 0 0 1 1-1z',
      'M10 9h2.5a1 1 0 0 1 1 1v2.5a1 1 0 0 1-1 1h-2.5a1 1 0 0 1-1-1v-2.5a1 1 0 0 1 1-1z',
    ],
  },
  photo: {
    grid: 16,
    paths: ['M3 2.5h10a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-10a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1z', 'M2.5 11.5l3.5-3.5 3 3 1.5-1.5 3 3', 'M10.5 5.5a1 1 0 1 0 0.01 0'],
  },
  photoAdd: {
    grid: 16,
    paths: ['M9 2.5h-6a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1v-4', 'M2.5 11.5l3.5-3.5 3 3 1.5-1.5 2.5 2.5', 'M12.5 1.5v5', 'M10 4h5'],
  },
  flip: { grid: 24, paths: ['M4 12h16', 'M7.5 8.5L4 12l3.5 3.5', 'M16.5 8.5L20 12l-3.5 3.5', 'M12 5v2', 'M12 17v2'] },
  fit: { grid: 24, paths: ['M14 4h6v6', 'M20 4l-6.5 6.5', 'M10 20h-6v-6', 'M4 20l6.5-6.5'] },
  optimize: {
    grid: 24,
    paths: ['M4 4.5h7v8h-7z', 'M13 4.5h7v5h-7z', 'M13 11.5h7v8h-7z', 'M4 14.5h7v5h-7z'],
  },
  lockOpen: { grid: 24, paths: ['M6 11h12v9h-12z', 'M8.5 11v-3.5a3.5 3.5 0 0 1 6.8-1.2', 'M12 14.5v2'] },
  lockFilled: { grid: 24, paths: ['!M6 11h12v9h-12z', 'M8.5 11v-3.5a3.5 3.5 0 0 1 7 0v3.5'] },
} satisfies Record<string, IconShape>;

export type ChromeIconName = keyof typeof SHAPES;

/** A new icon element of that name, hidden from assistive technology. */
export function chromeIcon(name: ChromeIconName): SVGSVGElement {
  const shape: IconShape = SHAPES[name];
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'chrome-icon');
  svg.setAttribute('viewBox', `0 0 ${shape.grid} ${shape.grid}`);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.setAttribute('data-icon', name);
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', shape.grid === 16 ? '1.3' : '1.7');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  for (const data of shape.paths) {
    const path = document.createElementNS(SVG, 'path');
    const isFilled = data.startsWith('!');
    path.setAttribute('d', isFilled ? data.slice(1) : data);
    if (isFilled) path.setAttribute('fill', 'currentColor');
    svg.append(path);
  }
  return svg;
}

/** The icon names, for callers that build every icon. */
export const chromeIcons: readonly ChromeIconName[] = Object.keys(SHAPES) as ChromeIconName[];
