// Page entry. The full start-up arrives with the frame; for now the page
// marks itself ready so the host and the tests can see it loaded.
// "?selftest=1" runs the built-in self-test instead, loaded only when asked.
if (new URLSearchParams(location.search).get('selftest') === '1') {
  void import('./selftest/runBrowserSelfTest.ts').then((m) => m.runBrowserSelfTest());
} else {
  document.documentElement.setAttribute('data-ready', 'true');
}
