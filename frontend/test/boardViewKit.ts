// Loaded in the test page: a board view on a fake session over a canvas
// that fills the 900 x 600 window, so page and canvas points agree.
import { BoardView, type BoardViewOptions } from '../board/BoardView.ts';
import { FakeBoardViewSession } from '../board/fakeBoardViewSession.ts';

/** Replaces the page's canvases with a fresh full-window one and a view on it. */
export function mountBoardView(options: Partial<BoardViewOptions> = {}): { canvas: HTMLCanvasElement; session: FakeBoardViewSession; view: BoardView } {
  document.querySelectorAll('canvas').forEach((c) => c.remove());
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:600px;display:block';
  document.body.append(canvas);
  const session = new FakeBoardViewSession();
  session.scene.grid.visible = false;
  const view = new BoardView({ canvas, session, ...options });
  return { canvas, session, view };
}

/**
 * The command router tests stand in for the application's: view keys whose
 * command is "delete" delete the selection; every other key is left alone.
 */
export function deleteOnlyRouter(view: BoardView, commandFor: (event: KeyboardEvent) => { id: string; combo: string } | null, isViewKey: (combo: string) => boolean) {
  return (event: KeyboardEvent): boolean => {
    const match = commandFor(event);
    if (!match || !isViewKey(match.combo) || match.id !== 'delete') return false;
    view.deleteItems(new Set(view.scene.selection));
    return true;
  };
}
