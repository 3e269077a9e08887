// The title-bar component of frameless windows, injected on every page load.
// The host wraps this file as a function of `config` {height, buttonWidth,
// slotAttribute, dragAttribute, widthVariable}. It fills the page's slot
// element with minimize, maximize and close buttons, publishes their width
// in a style variable, and moves the window by its drag regions.
'use strict';
if (window.top !== window) return;

const SVG = 'http://www.w3.org/2000/svg';
const ICONS = {
  minimize: 'M1 5.5h9',
  maximize: 'M1.5 1.5h8v8h-8z',
  restore: 'M3.5 1.5h6v6M1.5 3.5h6v6h-6z',
  close: 'M1 1l9 9M10 1l-9 9',
};

function call(name, args) {
  return window.__kolvexHostChannel.call('framework', name, args).then((text) => {
    const reply = JSON.parse(text);
    if ('error' in reply) throw reply.error;
    return reply.ok;
  });
}

// Ignores a click while the previous action runs, for 100 ms after it
// finished, and within 200 ms of the previous accepted click.
function debounced(action) {
  let running = false;
  let finishedAt = -Infinity;
  let acceptedAt = -Infinity;
  return () => {
    const now = performance.now();
    if (running || now - finishedAt < 100 || now - acceptedAt < 200) return;
    acceptedAt = now;
    running = true;
    Promise.resolve()
      .then(action)
      .catch(() => {})
      .finally(() => {
        running = false;
        finishedAt = performance.now();
      });
  };
}

function icon(path) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('width', '11');
  svg.setAttribute('height', '11');
  svg.setAttribute('viewBox', '0 0 11 11');
  svg.setAttribute('aria-hidden', 'true');
  const shape = document.createElementNS(SVG, 'path');
  shape.setAttribute('d', path);
  shape.setAttribute('fill', 'none');
  shape.setAttribute('stroke', 'currentColor');
  shape.setAttribute('stroke-width', '1');
  svg.append(shape);
  return svg;
}

// Our windows are always dark, whatever the desktop's colour scheme: the
// glyphs are light and the hover tint lightens.
const GLYPH_COLOUR = 'rgba(255,255,255,0.87)';

function hoverBackground(kind) {
  if (kind === 'close') return 'rgba(196,43,28,1)';
  return 'rgba(255,255,255,0.1)';
}

function button(kind, label, onClick) {
  const element = document.createElement('button');
  element.type = 'button';
  element.setAttribute('data-window-control', kind);
  element.setAttribute('aria-label', label);
  element.title = label;
  Object.assign(element.style, {
    width: `${config.buttonWidth}px`,
    height: `${config.height}px`,
    minWidth: `${config.buttonWidth}px`,
    boxSizing: 'border-box',
    margin: '0',
    padding: '0',
    border: '0',
    borderRadius: '0',
    outline: 'none',
    background: 'transparent',
    color: GLYPH_COLOUR,
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    cursor: 'default',
    flex: 'none',
  });
  element.append(icon(ICONS[kind]));
  element.addEventListener('mouseenter', () => (element.style.background = hoverBackground(kind)));
  element.addEventListener('mouseleave', () => (element.style.background = 'transparent'));
  element.addEventListener('click', onClick);
  return element;
}

function install() {
  let slot = document.querySelector(`[${config.slotAttribute}]`);
  if (!slot) {
    slot = document.createElement('div');
    slot.setAttribute(config.slotAttribute, '');
    Object.assign(slot.style, {
      position: 'fixed',
      top: '0',
      left: '0',
      width: '100%',
      height: `${config.height}px`,
      display: 'flex',
      justifyContent: 'flex-end',
      zIndex: '2147483647',
    });
    const drag = document.createElement('div');
    drag.setAttribute(config.dragAttribute, '');
    drag.style.flex = '1';
    slot.append(drag);
    document.body.prepend(slot);
  }
  for (const old of slot.querySelectorAll('[data-window-control]')) old.remove();

  const minimize = button('minimize', 'Minimize', debounced(() => call('window.minimize')));
  const maximize = button('maximize', 'Maximize', debounced(() => call('window.toggleMaximize')));
  const close = button('close', 'Close', () => {
    call('window.close').catch(() => {});
  });
  slot.append(minimize, maximize, close);

  const showMaximized = (isMaximized) => {
    const label = isMaximized ? 'Restore' : 'Maximize';
    maximize.setAttribute('aria-label', label);
    maximize.title = label;
    maximize.replaceChildren(icon(isMaximized ? ICONS.restore : ICONS.maximize));
  };
  const publishWidth = () => {
    const width = Math.max(0, window.innerWidth - minimize.getBoundingClientRect().left);
    document.documentElement.style.setProperty(config.widthVariable, `${width}px`);
  };
  publishWidth();
  window.addEventListener('resize', () => {
    publishWidth();
    call('window.isMaximized').then(showMaximized, () => {});
  });
  if (typeof ResizeObserver === 'function') new ResizeObserver(publishWidth).observe(slot);
}

// Moves the window from an element marked as drag region (the element
// itself, not its children); a double click toggles maximize.
document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (!event.target.hasAttribute(config.dragAttribute)) return;
  event.preventDefault();
  call(event.detail === 2 ? 'window.toggleMaximize' : 'window.startDragging').catch(() => {});
});

// Waits for the channel (polling every 10 ms) and for the document's body.
const start = () => {
  if (!window.__kolvexHostChannel) {
    setTimeout(start, 10);
    return;
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install, { once: true });
  else install();
};
start();
