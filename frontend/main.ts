// Page entry. "?selftest=1" runs the built-in self-test, loaded only when
// asked; otherwise the board starts on the page's canvas and the page marks
// itself ready for the host and the tests.
import './styles/theme.css';
import './styles/base.css';
import './styles/chrome.css';
import './styles/menu.css';
import './styles/note.css';
import { startBoardWindow } from './frame/startBoardWindow.ts';

if (new URLSearchParams(location.search).get('selftest') === '1') {
  void import('./selftest/runBrowserSelfTest.ts').then((m) => m.runBrowserSelfTest());
} else {
  try {
    startBoardWindow();
    document.documentElement.setAttribute('data-ready', 'true');
  } catch (error) {
    (window as { __kolvexError?: string }).__kolvexError = error instanceof Error ? error.message : String(error);
    document.documentElement.setAttribute('data-ready', 'error');
  }
}
