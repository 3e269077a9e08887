// A stand-in 2D context that records what the board drawing does, so the
// calls can be played on a canvas in a worker: a full-size export canvas
// touched on the page thread holds the page for seconds while its fresh
// memory is first written. State the drawing reads back (alpha, font for
// measuring text) comes from a one-pixel canvas that follows the state.

/** One recorded call: a state change, a method call, or a picture drawn by its index. */
export type DrawOp =
  | { set: DrawProperty; value: string | number | boolean }
  | { call: DrawMethod; args: (number | string)[] }
  | { image: number; args: number[] };

/** The state a drawing may set. */
export const DRAW_PROPERTIES = [
  'globalAlpha',
  'fillStyle',
  'strokeStyle',
  'lineWidth',
  'font',
  'textAlign',
  'textBaseline',
  'filter',
  'imageSmoothingEnabled',
  'imageSmoothingQuality',
] as const;
export type DrawProperty = (typeof DRAW_PROPERTIES)[number];

/** The calls a drawing may make, besides drawImage. */
export const DRAW_METHODS = [
  'save',
  'restore',
  'translate',
  'rotate',
  'scale',
  'setTransform',
  'beginPath',
  'rect',
  'clip',
  'fillRect',
  'clearRect',
  'fillText',
  'moveTo',
  'lineTo',
  'stroke',
  'fill',
] as const;
export type DrawMethod = (typeof DRAW_METHODS)[number];

// Calls that change state the drawing can read back, followed on the shadow.
const FOLLOWED = new Set<DrawMethod>(['save', 'restore', 'translate', 'rotate', 'scale', 'setTransform']);

type Shadow = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * Records drawing calls. Pictures are kept by identity and named by index:
 * `images` lists them in the order first drawn. `take` hands over the calls
 * and pictures recorded so far and starts afresh.
 */
export class RecordingContext {
  readonly #shadow: Shadow;
  #ops: DrawOp[] = [];
  #images: CanvasImageSource[] = [];
  readonly #filter: boolean;

  /** `filter`: whether the canvas the calls are played on has a filter; without one the property is absent, as there. */
  constructor(options: { shadow: Shadow; filter: boolean }) {
    this.#shadow = options.shadow;
    this.#filter = options.filter;
    for (const name of DRAW_PROPERTIES) {
      if (name === 'filter' && !this.#filter) continue;
      Object.defineProperty(this, name, {
        get: () => (name === 'filter' ? this.#filterValue : (this.#shadow as unknown as Record<string, unknown>)[name]),
        set: (value: string | number | boolean) => {
          if (name === 'filter') this.#filterValue = String(value);
          else (this.#shadow as unknown as Record<string, unknown>)[name] = value;
          this.#ops.push({ set: name, value });
        },
        enumerable: true,
      });
    }
    for (const name of DRAW_METHODS) {
      Object.defineProperty(this, name, {
        value: (...args: (number | string)[]) => {
          if (FOLLOWED.has(name)) (this.#shadow[name] as (...a: unknown[]) => void)(...args);
          this.#ops.push({ call: name, args });
        },
      });
    }
  }

  #filterValue = 'none';

  drawImage(source: CanvasImageSource, ...args: number[]): void {
    let index = this.#images.indexOf(source);
    if (index < 0) index = this.#images.push(source) - 1;
    this.#ops.push({ image: index, args });
  }

  measureText(text: string): TextMetrics {
    return this.#shadow.measureText(text);
  }

  /** The calls and pictures recorded since the last take. */
  take(): { ops: DrawOp[]; images: CanvasImageSource[] } {
    const taken = { ops: this.#ops, images: this.#images };
    this.#ops = [];
    this.#images = [];
    return taken;
  }
}

const PROPERTY_SET = new Set<string>(DRAW_PROPERTIES);
const METHOD_SET = new Set<string>(DRAW_METHODS);

/** Plays recorded calls on a context; a call of an unknown name is refused. */
export function playDrawOps(context: Shadow, ops: readonly DrawOp[], images: readonly CanvasImageSource[]): void {
  const target = context as unknown as Record<string, unknown>;
  for (const op of ops) {
    if ('set' in op) {
      if (!PROPERTY_SET.has(op.set)) throw new Error(`Unknown drawing state ${String(op.set)}`);
      target[op.set] = op.value;
    } else if ('call' in op) {
      if (!METHOD_SET.has(op.call)) throw new Error(`Unknown drawing call ${String(op.call)}`);
      (target[op.call] as (...a: unknown[]) => void).apply(context, op.args);
    } else {
      const image = images[op.image];
      if (!image) throw new Error('A drawn picture is missing');
      (context.drawImage as (...a: unknown[]) => void)(image, ...op.args);
    }
  }
}
