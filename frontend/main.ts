// Page entry: the query of the address says whether this window is a panel,
// the self-test or a board window. Each route's code is loaded only when that
// route is taken, so a panel window never loads the board.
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
  // The board on the page's canvas, until the application start-up takes it over.
  async startBoard() {
    const [{ startBoardWindow }] = await Promise.all([import('./frame/startBoardWindow.ts'), import('./styles/note.css')]);
    startBoardWindow();
    document.documentElement.setAttribute('data-ready', 'true');
  },
  showToast: () => undefined,
});
