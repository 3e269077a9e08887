// Page entry. The full start-up arrives with the frame; for now the page
// marks itself ready so the host and the tests can see it loaded.
document.documentElement.setAttribute('data-ready', 'true');
