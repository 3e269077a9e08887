// Puts a board on the page's "board" canvas: a board session and its board
// view, sized to the window, and the automation interface's start objects.
// The application start-up builds on this until it takes the board over.
import { BoardView } from '../board/BoardView.ts';
import { createShortcutStore } from '../commands/ShortcutStore.ts';
import type { BoardDocument } from '../model/BoardDocument.ts';
import { BoardSession } from '../model/BoardSession.ts';
import { getHostChannel } from './hostChannel.ts';

/** What the automation interface offers of a started board window. */
export interface BoardWindowHandles {
  session: BoardSession;
  view: BoardView;
  readonly scene: BoardDocument;
}

declare global {
  interface Window {
    __kolvex?: BoardWindowHandles;
  }
}

/** Starts the board on the page's canvas and publishes it as `__kolvex`; throws without the canvas. */
export function startBoardWindow(doc: Document = document): BoardWindowHandles {
  const canvas = doc.getElementById('board');
  if (!(canvas instanceof HTMLCanvasElement)) throw new Error('#board canvas is missing');
  // The canvas fills the window; touches belong to the board, not to page scrolling.
  Object.assign(canvas.style, {
    position: 'fixed',
    left: '0',
    top: '0',
    width: '100vw',
    height: '100vh',
    display: 'block',
    touchAction: 'none',
  });
  doc.body.style.margin = '0';
  doc.body.style.background = '#1c1c1f';
  const session = new BoardSession();
  const host = getHostChannel();
  const view = new BoardView({ canvas, session, hostCall: host ? (command, args) => host.invoke(command, args) : undefined });
  // Only the pan key is the user's to choose; Z, R and Alt stay fixed.
  view.panGesture = createShortcutStore().effectiveGesture('gesturePan');
  const handles: BoardWindowHandles = {
    session,
    view,
    get scene() {
      return session.scene;
    },
  };
  window.__kolvex = handles;
  view.resize();
  return handles;
}
