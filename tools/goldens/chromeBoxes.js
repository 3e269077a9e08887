// The boxes of the board window's chrome and open menus, by name, as the
// window shows them: {x, y, width, height} in window pixels, plus the text
// for elements sized by their text. One function expression, evaluated in
// the page by the golden test, the bless script and the host end-to-end
// suite alike.
() => {
  const boxes = {};
  const isShown = (element) => {
    const style = getComputedStyle(element);
    return element.getClientRects().length > 0 && style.visibility !== 'hidden' && style.display !== 'none';
  };
  const add = (name, element, withText = false) => {
    if (!element || !isShown(element)) return;
    const r = element.getBoundingClientRect();
    boxes[name] = { x: r.x, y: r.y, width: r.width, height: r.height };
    if (withText) boxes[name].text = element.textContent ?? '';
  };
  const one = (testId, withText = false) => add(testId, document.querySelector(`[data-testid="${testId}"]`), withText);
  one('chrome-header');
  one('chrome-title', true);
  one('chrome-pin');
  one('chrome-mode-board');
  one('chrome-mode-focus');
  one('chrome-status', true);
  one('chrome-item-count', true);
  one('chrome-bottom-bar');
  one('chrome-empty-add');
  // The bar is as wide as the titles it shows.
  one('menu-bar', true);
  for (const trigger of document.querySelectorAll('.menu-bar .menu-trigger')) add(`menu-title ${trigger.textContent}`, trigger, true);
  for (const button of document.querySelectorAll('[data-window-control]')) add(`window-control ${button.getAttribute('data-window-control')}`, button);
  for (const popup of document.querySelectorAll('.menu-popup[data-open="true"]')) add(`menu-popup ${popup.getAttribute('data-category')}`, popup, true);
  document.querySelectorAll('.menu-submenu[data-open="true"]').forEach((panel, i) => add(`submenu ${i}`, panel, true));
  add('context-menu', document.querySelector('.board-context-menu'), true);
  return boxes;
}
