// The image controls over one selected picture: the button bar (zoom,
// rotate, flip, reset) and the round content-move handle. Layout, icons,
// tooltips and hit testing; pure, in canvas CSS pixels.
import type { BoardItem } from '../model/BoardItem.ts';
import type { Point, Rect, Size } from '../model/geometry.ts';
import { rectsIntersect } from './rectsIntersect.ts';

/** The bar's buttons, left to right. */
export const IMAGE_CONTROL_BUTTONS = ['zoom', 'rotate', 'flip', 'resetImage'] as const;
export type ImageControlButton = (typeof IMAGE_CONTROL_BUTTONS)[number];
/** A button or the content-move handle. */
export type ImageControl = ImageControlButton | 'move';

/** Each control's tooltip. */
export const IMAGE_CONTROL_TOOLTIPS: Readonly<Record<ImageControl, string>> = {
  zoom: 'Drag/click to zoom image',
  rotate: 'Drag/click to rotate image',
  flip: 'Flip image horizontally',
  resetImage: 'Reset image',
  move: 'Drag to pan zoomed image content',
};

/** One stroked icon per control. */
export interface ControlIcon {
  path: string;
  strokeWidth: number;
  /** Side of the square view box. */
  viewBox: number;
}

export const controlIconPaths: Readonly<Record<ImageControl, ControlIcon>> = {
  move: {
    path: 'M5 8V4.8a1 1 0 0 1 2 0V8 M7 6V3.4a1 1 0 0 1 2 0V8 M9 6V4.5a1 1 0 0 1 2 0V8 M11 7a1 1 0 0 1 2 0v2.2c0 3.2-1.6 5-4.5 5-1.9 0-3.1-.9-4.1-2.4L2.5 9a1 1 0 0 1 1.5-1.3L5 8.8',
    strokeWidth: 1.25,
    viewBox: 16,
  },
  zoom: { path: 'M4 10a6 6 0 1 0 12 0a6 6 0 1 0 -12 0Z M14.5 14.5l5 5', strokeWidth: 1.7, viewBox: 24 },
  rotate: { path: 'M19 10.5A7.5 7.5 0 1 1 12 4.5h3.5m-3-3 3 3-3 3', strokeWidth: 1.7, viewBox: 24 },
  flip: { path: 'M12 3v2m0 3v2m0 4v2m0 3v2 M8.5 6 3 17h5.5ZM15.5 6 21 17h-5.5Z', strokeWidth: 1.7, viewBox: 24 },
  resetImage: {
    path: 'M9 4H4v5m11-5h5v5M4 15v5h5m11-5v5h-5 M9.5 12a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0 -5 0Z',
    strokeWidth: 1.7,
    viewBox: 24,
  },
};

/** The icon as SVG markup for the focus viewer's buttons; built from the constants above only. */
export function controlIconSvg(name: ImageControl): string {
  const icon = controlIconPaths[name];
  const v = icon.viewBox;
  return (
    `<svg viewBox="0 0 ${v} ${v}" width="${v}" height="${v}" aria-hidden="true">` +
    `<path d="${icon.path}" fill="none" stroke="currentColor" stroke-width="${icon.strokeWidth}" stroke-linecap="round" stroke-linejoin="round"></path>` +
    '</svg>'
  );
}

const AREA_INSET = 8;
const BAR_MARGIN = 5;
const BUTTON_GAP = 2;
const BUTTON_NOMINAL = 26;
const BAR_TOP_OFFSET = 4;
const AVOID_GROW = 4;
const AVOID_GAP = 4;
const MOVE_HANDLE_SIDE = 30;
const MOVE_REGION_MIN_WIDTH = 90;
const MOVE_REGION_MIN_HEIGHT = 75;

/** The bar and its buttons. */
export interface ImageControlsLayout {
  bar: Rect;
  /** Button height. */
  button: number;
  /** Button widths, left to right. */
  widths: number[];
  margin: number;
  gap: number;
}

function inset(viewport: Size, by: number): Rect {
  return { x: by, y: by, width: viewport.width - 2 * by, height: viewport.height - 2 * by };
}

// Touching is not overlapping.
function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function inside(a: Rect, area: Rect): boolean {
  return a.x >= area.x && a.y >= area.y && a.x + a.width <= area.x + area.width && a.y + a.height <= area.y + area.height;
}

/** The bar's place: centred at the top of the viewport, moved off the avoid rectangle. */
export function imageControlsLayout(viewport: Size, avoid: Rect | null): ImageControlsLayout {
  const area = inset(viewport, AREA_INSET);
  const count = IMAGE_CONTROL_BUTTONS.length;
  const available = Math.max(area.width - 2 * BAR_MARGIN - (count - 1) * BUTTON_GAP, 80);
  const scale = Math.min(1, available / (count * BUTTON_NOMINAL));
  const button = Math.max(16, BUTTON_NOMINAL * scale);
  const width = Math.max(BUTTON_NOMINAL * scale, 19);
  const widths = IMAGE_CONTROL_BUTTONS.map(() => width);
  const barWidth = widths.reduce((a, b) => a + b, 0) + (count - 1) * BUTTON_GAP + 2 * BAR_MARGIN;
  const barHeight = button + 2 * BAR_MARGIN;
  const bar: Rect = { x: area.x + (area.width - barWidth) / 2, y: area.y + BAR_TOP_OFFSET, width: barWidth, height: barHeight };
  if (avoid) {
    const grown = { x: avoid.x - AVOID_GROW, y: avoid.y - AVOID_GROW, width: avoid.width + 2 * AVOID_GROW, height: avoid.height + 2 * AVOID_GROW };
    if (overlaps(bar, grown)) {
      const above = grown.y - AVOID_GAP - barHeight;
      const below = grown.y + grown.height + AVOID_GAP;
      const barCentre = bar.y + barHeight / 2;
      const places = barCentre <= grown.y + grown.height / 2 ? [above, below] : [below, above];
      const fits = places.find((y) => {
        const r = { ...bar, y };
        return inside(r, area) && !overlaps(r, grown);
      });
      if (fits !== undefined) {
        bar.y = fits;
      } else {
        const clamped = Math.min(Math.max(places[0], area.y), area.y + area.height - barHeight);
        if (!overlaps({ ...bar, y: clamped }, grown)) bar.y = clamped;
      }
    }
  }
  return { bar, button, widths, margin: BAR_MARGIN, gap: BUTTON_GAP };
}

/** The buttons' rectangles, left to right. */
export function imageControlButtonRects(layout: ImageControlsLayout): { control: ImageControlButton; rect: Rect }[] {
  let x = layout.bar.x + layout.margin;
  return IMAGE_CONTROL_BUTTONS.map((control, i) => {
    const rect = { x, y: layout.bar.y + layout.margin, width: layout.widths[i], height: layout.button };
    x += layout.widths[i] + layout.gap;
    return { control, rect };
  });
}

/** The content-move handle's square, or null when the content cannot pan or too little of the picture shows. */
export function contentMoveHandleRect(itemRect: Rect, viewport: Size, pannable: boolean): Rect | null {
  if (!pannable) return null;
  const area = inset(viewport, AREA_INSET);
  let region: Rect;
  let centre: Point;
  if (rectsIntersect(itemRect, area)) {
    const x = Math.max(itemRect.x, area.x);
    const y = Math.max(itemRect.y, area.y);
    region = {
      x,
      y,
      width: Math.min(itemRect.x + itemRect.width, area.x + area.width) - x,
      height: Math.min(itemRect.y + itemRect.height, area.y + area.height) - y,
    };
    centre = { x: region.x + region.width / 2, y: region.y + region.height / 2 };
  } else {
    region = itemRect;
    centre = {
      x: Math.min(Math.max(itemRect.x + itemRect.width / 2, area.x), area.x + area.width),
      y: Math.min(Math.max(itemRect.y + itemRect.height / 2, area.y), area.y + area.height),
    };
  }
  if (region.width < MOVE_REGION_MIN_WIDTH || region.height < MOVE_REGION_MIN_HEIGHT) return null;
  return { x: centre.x - MOVE_HANDLE_SIDE / 2, y: centre.y - MOVE_HANDLE_SIDE / 2, width: MOVE_HANDLE_SIDE, height: MOVE_HANDLE_SIDE };
}

/** Whether a control acts for this picture: reset only with transform changes. */
export function imageControlActive(control: ImageControlButton, item: BoardItem): boolean {
  return control !== 'resetImage' || item.hasImageTransformChanges;
}

function holds(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

/** Where the controls of one picture are. */
export interface ImageControlsPlacement {
  layout: ImageControlsLayout;
  buttons: { control: ImageControlButton; rect: Rect; active: boolean }[];
  move: Rect | null;
}

/** The controls of a picture with its screen rectangle. */
export function placeImageControls(item: BoardItem, itemRect: Rect, viewport: Size, avoid: Rect | null): ImageControlsPlacement {
  const layout = imageControlsLayout(viewport, avoid);
  return {
    layout,
    buttons: imageControlButtonRects(layout).map((b) => ({ ...b, active: imageControlActive(b.control, item) })),
    move: contentMoveHandleRect(itemRect, viewport, item.contentPannable),
  };
}

/** The active control under the point: the move handle first, then the buttons. */
export function imageControlAt(placement: ImageControlsPlacement, p: Point): ImageControl | null {
  if (placement.move && holds(placement.move, p)) return 'move';
  for (const b of placement.buttons) if (b.active && holds(b.rect, p)) return b.control;
  return null;
}

/** Whether the point lies in the bar (edges included). */
export function inImageControlsBar(placement: ImageControlsPlacement, p: Point): boolean {
  return holds(placement.layout.bar, p);
}
