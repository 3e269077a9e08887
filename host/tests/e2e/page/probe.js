// Records what the page sees from its first script on: the viewport size
// and the animation frames it receives, also while its window is hidden.
window.probe = { frames: 0, firstSize: [window.innerWidth, window.innerHeight], events: [] };
function tick() {
  window.probe.frames += 1;
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
