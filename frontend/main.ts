// Page entry: the query of the address says whether this window is a panel,
// the self-test or a board window. Each route's code is loaded only when that
// route is taken, so a panel window never loads the board.
import { showToast } from './frame/showToast.ts';
import { START_MARKS } from './frame/startMarks.ts';
import { primeBoardCanvas } from './frame/primeBoardCanvas.ts';
import { startDocument } from './frame/startDocument.ts';

void startDocument({
  search: location.search,
  document,
  global: globalThis as { __kolvexError?: string },
  async startPanel(name) {
    const { startPanel } = await import('./frame/startPanel.ts');
    await startPanel(name);
  },
  async runSelfTest() {
    const { runBrowserSelfTest } = await import('./selftest/runBrowserSelfTest.ts');
    await runBrowserSelfTest();
  },
  async startBoard() {
    performance.mark(START_MARKS.boardImport);
    const board = import('./frame/startApp.ts');
    primeBoardCanvas(document);
    const { startApp } = await board;
    await startApp();
  },
  showToast,
}).catch(() => {
  // startDocument has already marked the failure on the page.
});
