// Records what the page sees from its first script on: its viewport and the
// animation frames it receives, also while its window is still hidden.
window.probe = { frames: 0, firstSize: [window.innerWidth, window.innerHeight] };
function tick() {
  window.probe.frames += 1;
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
