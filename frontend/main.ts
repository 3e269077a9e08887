// Page entry. "?selftest=1" runs the built-in self-test, loaded only when
// asked; otherwise the board window starts, and a failed start is marked on
// the page for the host and the tests.
import './styles/theme.css';
import './styles/base.css';
import './styles/chrome.css';
import './styles/menu.css';
import { showToast } from './frame/showToast.ts';
import { startApp } from './frame/startApp.ts';

if (new URLSearchParams(location.search).get('selftest') === '1') {
  void import('./selftest/runBrowserSelfTest.ts').then((m) => m.runBrowserSelfTest());
} else {
  startApp().catch((error: unknown) => {
    const message = error instanceof Error ? error.message : String(error);
    showToast(`Kolvex failed to start: ${message}`, 'error');
    (window as { __kolvexError?: string }).__kolvexError = message;
    document.documentElement.setAttribute('data-ready', 'error');
  });
}
