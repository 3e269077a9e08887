// Paints the image controls (bar, buttons, move handle, icons, flip dot)
// over the board, in canvas CSS pixels.
import type { Rect } from '../model/geometry.ts';
import { roundedRectPath } from './drawBoard.ts';
import { controlIconPaths, type ImageControl, type ImageControlsPlacement } from './imageControls.ts';

const HOVER_FILL = 'rgba(255,255,255,0.16)';
const ICON_ALPHA = 0.95;
const FLIP_DOT_RADIUS = 2;
const FLIP_DOT_INSET = 4;

const iconCache = new Map<ImageControl, Path2D | null>();

// Path2D is missing on some canvases; without it the icon is skipped.
function iconPath(control: ImageControl): Path2D | null {
  if (!iconCache.has(control)) {
    iconCache.set(control, typeof Path2D === 'function' ? new Path2D(controlIconPaths[control].path) : null);
  }
  return iconCache.get(control) ?? null;
}

function drawIcon(context: CanvasRenderingContext2D, control: ImageControl, rect: Rect, size: number, active: boolean): void {
  const path = iconPath(control);
  if (!path || size <= 0) return;
  const icon = controlIconPaths[control];
  const scale = size / icon.viewBox;
  context.save();
  context.translate(rect.x + (rect.width - size) / 2, rect.y + (rect.height - size) / 2);
  context.scale(scale, scale);
  context.lineCap = 'round';
  context.lineJoin = 'round';
  context.lineWidth = icon.strokeWidth;
  context.strokeStyle = `rgba(255,255,255,${active ? ICON_ALPHA : ICON_ALPHA * 0.25})`;
  context.stroke(path);
  context.restore();
}

/** Draws the controls of the owner; hovered names the control under the pointer. */
export function drawImageControls(
  context: CanvasRenderingContext2D,
  placement: ImageControlsPlacement,
  hovered: ImageControl | null,
  ownerMirrored: boolean,
): void {
  context.save();
  const { bar } = placement.layout;
  roundedRectPath(context, bar, 7);
  context.fillStyle = 'rgba(26,26,26,0.94)';
  context.fill();
  context.strokeStyle = 'rgba(255,255,255,0.14)';
  context.lineWidth = 1;
  context.stroke();
  for (const { control, rect, active } of placement.buttons) {
    const r = { x: rect.x + 1, y: rect.y + 1, width: rect.width - 2, height: rect.height - 2 };
    if (active && hovered === control) {
      roundedRectPath(context, r, 5);
      context.fillStyle = HOVER_FILL;
      context.fill();
    }
    drawIcon(context, control, r, Math.min(r.width, r.height, 20), active);
    if (control === 'flip' && ownerMirrored) {
      context.beginPath();
      context.arc(rect.x + rect.width - FLIP_DOT_INSET, rect.y + FLIP_DOT_INSET, FLIP_DOT_RADIUS, 0, Math.PI * 2);
      context.fillStyle = '#0a84ff';
      context.fill();
    }
  }
  const move = placement.move;
  if (move) {
    const cx = move.x + move.width / 2;
    const cy = move.y + move.height / 2;
    const radius = move.width / 2;
    context.beginPath();
    context.arc(cx, cy, radius, 0, Math.PI * 2);
    // The handle exists only while the content can pan, so it is always active here.
    context.fillStyle = 'rgba(26,26,26,0.74)';
    context.fill();
    if (hovered === 'move') {
      context.fillStyle = HOVER_FILL;
      context.fill();
    }
    context.strokeStyle = 'rgba(255,255,255,0.16)';
    context.lineWidth = 1;
    context.stroke();
    drawIcon(context, 'move', move, Math.min(move.width - 6, 16), true);
  }
  context.restore();
}
