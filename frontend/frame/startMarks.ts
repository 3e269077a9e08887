// The marks a board window's start leaves in the page's performance
// timeline, read by the start benches (tools/bench/host_page_start.py).
// Its own module: the entry script marks too, and must not load the board.

export const START_MARKS = {
  /** The entry script asks for the board's code. */
  boardImport: 'kolvex:board-import',
  /** The board's code has arrived and run; the build begins. */
  start: 'kolvex:start',
  /** Every part is built. */
  built: 'kolvex:built',
  /** The frames of the built window were drawn (host windows only). */
  drawn: 'kolvex:drawn',
  /** The automation interface is published. */
  ready: 'kolvex:ready',
} as const;
