// The menu bar of a board window's header: one title per command category,
// an overflow popup for titles that do not fit and one collapse button when
// too few would stay. Rows are rebuilt from the host at every open and
// refresh, so enablement, checks and accelerators are always current.
import { onModalOpen } from '../model/modalFlag.ts';
import { isTabKey } from '../model/keyNames.ts';
import { menuCategories, type CommandCategory } from './commandRegistry.ts';
import { APP_MENU_ENTRIES, categoryRows, menuTitle, type MenuHost, type MenuRow } from './menuEntries.ts';
import { rectOf, textSpan, viewSize } from './menuDom.ts';
import { consumeKey, enabledRows, menuKeys, stepFocus, typeAhead, typedCharacter } from './menuKeyboard.ts';
import {
  belowAnchorRect,
  cascadeRootLeft,
  CLOSE_DELAY_MS,
  layoutMenuBar,
  placeBelowAnchor,
  placeBesideAnchor,
  SUBMENU_OPEN_DELAY_MS,
  type PopupPlacement,
  type WindowRect,
} from './menuPlacement.ts';

interface GridSubmenu {
  wrapper: HTMLElement;
  panel: HTMLElement;
  button: HTMLButtonElement;
}

export interface MenuSnapshotItem {
  id: string;
  title: string;
  accelerator: string;
  enabled: boolean;
  checked: boolean;
  separator: false;
  submenu?: MenuSnapshotItem[];
}

export interface MenuSnapshot {
  category: CommandCategory;
  label: string;
  items: MenuSnapshotItem[];
}

const PANEL = '.menu-popup, .menu-submenu';



function setAttr(element: Element, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setHidden(element: HTMLElement, isHidden: boolean): void {
  if (element.hidden !== isHidden) element.hidden = isHidden;
}

function place(element: HTMLElement, at: PopupPlacement): void {
  element.style.left = `${at.left}px`;
  element.style.top = `${at.top}px`;
  element.style.maxHeight = `${at.maxHeight}px`;
}


function trigger(className: string, text: string): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = text;
  button.setAttribute('role', 'menuitem');
  button.setAttribute('aria-haspopup', 'true');
  button.setAttribute('aria-expanded', 'false');
  button.setAttribute('data-open', 'false');
  return button;
}

function panel(className: string): HTMLElement {
  const element = document.createElement('div');
  element.className = className;
  element.setAttribute('role', 'menu');
  element.setAttribute('data-open', 'false');
  // Clicks inside a popup stay there.
  element.addEventListener('click', (event) => event.stopPropagation());
  return element;
}

/** The menu bar and its popups. */
export class MenuBar {
  readonly root: HTMLElement;
  readonly host: MenuHost;
  readonly layer: HTMLElement;
  readonly popup: HTMLElement;
  readonly overflowButton: HTMLButtonElement;
  readonly collapseButton: HTMLButtonElement;
  readonly rootPopup: HTMLElement;
  rootRows = new Map<CommandCategory, HTMLElement>();
  readonly triggers = new Map<CommandCategory, HTMLButtonElement>();
  submenus = new Map<HTMLButtonElement, GridSubmenu>();
  openCategory: CommandCategory | null = null;
  openAnchor: HTMLElement | null = null;
  overflowOpen = false;
  collapsed = false;
  compact = false;
  categoryCascade: HTMLElement | null = null;
  submenu: GridSubmenu | null = null;
  submenuTimer = 0;
  closeTimer = 0;
  cascadeTimer = 0;
  shiftHold = false;
  resizeFrame = 0;
  headerObserver: ResizeObserver | null = null;
  observedHeader: Element | null = null;
  hiddenCategories = new Set<CommandCategory>();

  // Title widths last measured while shown; hidden titles keep theirs.
  private titleWidths = new Map<CommandCategory, number>();
  private overflowWidth = 30;
  private returnFocus: HTMLElement | null = null;
  private cleanups: (() => void)[] = [];

  constructor(host: MenuHost) {
    this.host = host;
    this.root = document.createElement('div');
    this.root.id = 'menu-bar';
    this.root.className = 'menu-bar';
    this.root.setAttribute('role', 'menubar');
    this.root.setAttribute('data-testid', 'menu-bar');

    this.layer = document.createElement('div');
    this.layer.id = 'menu-layer';
    this.layer.setAttribute('data-testid', 'menu-layer');
    this.popup = panel('menu-popup');
    this.rootPopup = panel('menu-popup');
    this.rootPopup.setAttribute('data-category', 'root');
    for (const p of [this.popup, this.rootPopup]) {
      p.addEventListener('pointerenter', () => this.cancelCascadeClose());
      p.addEventListener('pointerleave', () => this.scheduleCascadeClose());
    }
    this.layer.append(this.popup, this.rootPopup);
    document.body.append(this.layer);

    for (const category of menuCategories) {
      const wrapper = document.createElement('div');
      wrapper.className = 'menu-root';
      wrapper.setAttribute('data-category', category);
      const button = trigger('menu-trigger', menuTitle(category));
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        if (this.openCategory === category && this.categoryCascade === null) this.closeMenu();
        else this.showCategory(category);
      });
      button.addEventListener('pointerenter', () => {
        if (this.isOpen() && this.openCategory !== category) this.showCategory(category);
      });
      wrapper.append(button);
      this.triggers.set(category, button);
      this.root.append(wrapper);
    }
    this.overflowButton = trigger('menu-trigger menu-trigger-overflow', '»');
    this.overflowButton.setAttribute('aria-label', 'More menus');
    this.collapseButton = trigger('menu-trigger menu-trigger-collapse', '☰');
    this.collapseButton.setAttribute('aria-label', 'Menu');
    for (const button of [this.overflowButton, this.collapseButton]) {
      button.hidden = true;
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        const isCollapse = button === this.collapseButton;
        if (this.overflowOpen && (!isCollapse || this.categoryCascade === null)) this.closeMenu();
        else this.showRoot();
      });
      button.addEventListener('pointerenter', () => {
        if (this.isOpen() && !this.overflowOpen) this.showRoot();
      });
      this.root.append(button);
    }

    this.listen(document, 'pointerdown', (event) => {
      const target = event.target;
      if (target instanceof Node && (this.root.contains(target) || this.layer.contains(target))) return;
      this.closeMenu();
    });
    this.listen(window, 'blur', (event) => event.target === window && this.closeMenu(), false);
    this.listen(
      window,
      'resize',
      () => {
        this.closeMenu();
        if (this.resizeFrame) return;
        this.resizeFrame = requestAnimationFrame(() => {
          this.resizeFrame = 0;
          this.layout();
        });
      },
      false,
    );
    this.cleanups.push(onModalOpen(() => this.closeMenu()));
    menuKeys().bar = this;
    const frame = requestAnimationFrame(() => this.attach());
    this.cleanups.push(() => cancelAnimationFrame(frame));
  }

  private listen(target: EventTarget, type: string, listener: (event: Event) => void, capture = true): void {
    target.addEventListener(type, listener, capture);
    this.cleanups.push(() => target.removeEventListener(type, listener, capture));
  }

  /** Starts observing the header's size and lays out. */
  attach(): void {
    this.layout();
  }

  /** Lays out again when the compact setting changes. */
  setCompact(compact: boolean): void {
    if (this.compact === compact) return;
    this.compact = compact;
    this.layout();
  }

  /** The open category, or null. */
  get open(): CommandCategory | null {
    return this.openCategory;
  }

  /** Whether any popup of the bar is open. */
  isOpen(): boolean {
    return this.openCategory !== null || this.overflowOpen;
  }

  private get header(): HTMLElement | null {
    return this.root.parentElement;
  }

  private get isFloating(): boolean {
    return this.header?.getAttribute('data-floating') === 'true';
  }

  /** Decides which titles show; writes nothing when nothing changes. */
  layout(): void {
    const header = this.header;
    if (header && this.observedHeader !== header && typeof ResizeObserver === 'function') {
      this.headerObserver?.disconnect();
      this.headerObserver = new ResizeObserver(() => this.layout());
      this.headerObserver.observe(header);
      this.observedHeader = header;
    }
    const wasCollapsed = this.collapsed;
    for (const [category, button] of this.triggers) {
      const width = button.getBoundingClientRect().width;
      if (width > 0) this.titleWidths.set(category, width);
    }
    const overflowWidth = this.overflowButton.getBoundingClientRect().width;
    if (overflowWidth > 0) this.overflowWidth = overflowWidth;

    const barRect = this.root.getBoundingClientRect();
    const headerRect = header?.getBoundingClientRect() ?? barRect;
    const pin = header?.querySelector<HTMLElement>('.chrome-pin');
    const pinRect = pin && pin.getClientRects().length > 0 ? pin.getBoundingClientRect() : null;
    const gap = header ? parseFloat(getComputedStyle(header).columnGap) || 0 : 0;
    const padRight = header ? parseFloat(getComputedStyle(header).paddingRight) || 0 : 0;
    const inFlowRight = pinRect ? pinRect.left - gap : headerRect.right - padRight;
    const isShown = this.root.getClientRects().length > 0 && headerRect.width > 0;
    const decision = layoutMenuBar({
      barLeft: barRect.left,
      barWidth: isShown ? Math.max(0, inFlowRight - barRect.left) : 0,
      overflowWidth: this.overflowWidth,
      titleWidths: menuCategories.map((c) => this.titleWidths.get(c) ?? 0),
      headerCentre: headerRect.left + headerRect.width / 2,
      rightLimit: pinRect ? pinRect.left : headerRect.right,
      mustCollapse: this.compact || this.isFloating,
    });
    this.collapsed = decision.isCollapsed;
    this.hiddenCategories = new Set(menuCategories.filter((_c, i) => decision.isCollapsed || i >= decision.keptCount));
    for (const category of menuCategories) {
      setHidden(this.triggers.get(category)!.parentElement!, this.hiddenCategories.has(category));
    }
    setHidden(this.overflowButton, !decision.showsOverflow);
    setHidden(this.collapseButton, !decision.isCollapsed);
    if (!this.isOpen()) return;
    const anchorHidden = this.openAnchor !== null && this.openAnchor.getClientRects().length === 0 && this.categoryCascade === null;
    if (wasCollapsed !== this.collapsed || anchorHidden) this.closeMenu();
  }

  // ---- Timers ---------------------------------------------------------

  private cancelTimers(): void {
    clearTimeout(this.submenuTimer);
    clearTimeout(this.closeTimer);
    clearTimeout(this.cascadeTimer);
    this.submenuTimer = this.closeTimer = this.cascadeTimer = 0;
  }

  private cancelCascadeClose(): void {
    clearTimeout(this.cascadeTimer);
    this.cascadeTimer = 0;
  }

  private scheduleCascadeClose(): void {
    if (!this.categoryCascade || this.shiftHold) return;
    this.cancelCascadeClose();
    this.cascadeTimer = window.setTimeout(() => {
      this.cascadeTimer = 0;
      if (!this.shiftHold) this.clearCategory();
    }, CLOSE_DELAY_MS);
  }

  private scheduleSubmenuClose(): void {
    if (!this.submenu) return;
    clearTimeout(this.closeTimer);
    this.closeTimer = window.setTimeout(() => {
      this.closeTimer = 0;
      this.closeSubmenu();
    }, CLOSE_DELAY_MS);
  }

  // ---- Rows -----------------------------------------------------------

  private runRow(row: MenuRow): void {
    this.closeMenu();
    const app = APP_MENU_ENTRIES.find((entry) => entry.id === row.id);
    if (!app) return this.host.execute(row.id);
    switch (app.action) {
      case 'openAbout':
        return this.host.openAbout();
      case 'checkForUpdates':
        return this.host.checkForUpdates();
      case 'settings':
        return this.host.execute('settings');
      case 'sendFeedback':
        return this.host.sendFeedback();
      case 'exitApp':
        return this.host.exitApp();
    }
  }

  private commandRow(row: MenuRow, inGridPanel: boolean): HTMLButtonElement {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'menu-item';
    button.tabIndex = -1;
    button.setAttribute('data-command', row.id);
    button.setAttribute('data-enabled', String(row.enabled));
    if (!row.enabled) button.setAttribute('aria-disabled', 'true');
    if (row.checked) button.setAttribute('data-checked', 'true');
    button.setAttribute('role', row.isCheckable ? 'menuitemcheckbox' : 'menuitem');
    if (row.isCheckable) button.setAttribute('aria-checked', String(row.checked));
    button.append(textSpan('menu-item-title', row.title), textSpan('menu-item-accelerator', row.accelerator));
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      if (row.enabled) this.runRow(row);
    });
    if (!inGridPanel) button.addEventListener('pointerenter', () => this.scheduleSubmenuClose());
    return button;
  }

  private renderCategory(category: CommandCategory): void {
    this.cancelTimers();
    this.closeSubmenu();
    for (const sub of this.submenus.values()) sub.panel.remove();
    this.submenus.clear();
    this.popup.replaceChildren();
    this.popup.setAttribute('data-category', category);
    const { rows, grid } = categoryRows(category, this.host);
    for (const row of rows) this.popup.append(this.commandRow(row, false));
    if (grid) this.popup.append(this.gridEntry(grid));
  }

  private gridEntry(rows: MenuRow[]): HTMLElement {
    const wrapper = document.createElement('div');
    wrapper.className = 'menu-item-with-submenu';
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'menu-item menu-submenu-trigger';
    button.tabIndex = -1;
    button.setAttribute('role', 'menuitem');
    button.setAttribute('data-command', 'gridSubmenu');
    button.setAttribute('data-enabled', 'true');
    button.setAttribute('aria-haspopup', 'true');
    button.setAttribute('aria-expanded', 'false');
    button.append(textSpan('menu-item-title', 'Grid'), textSpan('menu-item-accelerator', '›'));
    wrapper.append(button);
    const gridPanel = document.createElement('div');
    gridPanel.className = 'menu-submenu';
    gridPanel.setAttribute('role', 'menu');
    gridPanel.setAttribute('data-checks', 'true');
    gridPanel.hidden = true;
    gridPanel.addEventListener('click', (event) => event.stopPropagation());
    for (const row of rows) gridPanel.append(this.commandRow(row, true));
    const record = { wrapper, panel: gridPanel, button };
    this.submenus.set(button, record);
    this.layer.append(gridPanel);
    button.addEventListener('pointerenter', () => {
      this.cancelTimers();
      this.submenuTimer = window.setTimeout(() => {
        this.submenuTimer = 0;
        this.openSubmenu(record);
      }, SUBMENU_OPEN_DELAY_MS);
    });
    button.addEventListener('pointerleave', () => {
      clearTimeout(this.submenuTimer);
      this.submenuTimer = 0;
      this.scheduleSubmenuClose();
    });
    gridPanel.addEventListener('pointerenter', () => {
      clearTimeout(this.closeTimer);
      this.closeTimer = 0;
    });
    gridPanel.addEventListener('pointerleave', () => this.scheduleSubmenuClose());
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      this.cancelTimers();
      if (this.submenu === record) this.closeSubmenu();
      else this.openSubmenu(record);
    });
    return wrapper;
  }

  private openSubmenu(record: GridSubmenu): void {
    if (this.submenu && this.submenu !== record) this.closeSubmenu();
    this.submenu = record;
    record.button.setAttribute('data-submenu-open', 'true');
    record.button.setAttribute('aria-expanded', 'true');
    record.panel.hidden = false;
    const avoid = this.categoryCascade ? [rectOf(this.rootPopup)] : [];
    place(record.panel, placeBesideAnchor(rectOf(this.popup), rectOf(record.button), rectOf(record.panel), viewSize(), { canStack: true, avoid }));
  }

  private closeSubmenu(): void {
    const record = this.submenu;
    if (!record) return;
    this.submenu = null;
    record.button.removeAttribute('data-submenu-open');
    record.button.setAttribute('aria-expanded', 'false');
    record.panel.hidden = true;
  }

  // ---- Popups ---------------------------------------------------------

  private rememberFocus(): void {
    if (this.isOpen()) return;
    const active = document.activeElement;
    this.returnFocus = active instanceof HTMLElement && !this.root.contains(active) && !this.layer.contains(active) ? active : null;
  }

  private placeBelow(popup: HTMLElement, anchor: HTMLElement): void {
    const size = rectOf(popup);
    const at = belowAnchorRect(rectOf(anchor), rectOf(this.root), size.width, this.isFloating);
    place(popup, placeBelowAnchor(at, size, viewSize()));
  }

  private updateTitles(): void {
    for (const [category, button] of this.triggers) {
      const isOpen = this.openCategory === category && this.categoryCascade === null;
      setAttr(button, 'data-open', String(isOpen));
      setAttr(button, 'aria-expanded', String(isOpen));
    }
  }

  private rootButton(): HTMLButtonElement {
    return this.collapsed ? this.collapseButton : this.overflowButton;
  }

  /** Opens a category under its title. */
  showCategory(category: CommandCategory): void {
    this.rememberFocus();
    this.cancelTimers();
    this.closeSubmenu();
    this.closeRoot();
    this.renderCategory(category);
    this.openCategory = category;
    this.openAnchor = this.triggers.get(category)!;
    this.categoryCascade = null;
    this.popup.setAttribute('data-open', 'true');
    this.updateTitles();
    this.placeBelow(this.popup, this.openAnchor);
  }

  private closeRoot(): void {
    this.overflowOpen = false;
    this.rootPopup.setAttribute('data-open', 'false');
    for (const button of [this.overflowButton, this.collapseButton]) {
      button.setAttribute('data-open', 'false');
      button.setAttribute('aria-expanded', 'false');
    }
  }

  private rootCategories(): CommandCategory[] {
    return this.collapsed ? [...menuCategories] : menuCategories.filter((c) => this.hiddenCategories.has(c));
  }

  private renderRoot(): void {
    this.rootPopup.replaceChildren();
    this.rootRows.clear();
    const marker = this.isFloating ? '‹' : '›';
    for (const category of this.rootCategories()) {
      const row = document.createElement('button');
      row.type = 'button';
      row.className = 'menu-item';
      row.tabIndex = -1;
      row.setAttribute('role', 'menuitem');
      row.setAttribute('aria-haspopup', 'true');
      row.setAttribute('data-category', category);
      row.setAttribute('data-enabled', 'true');
      row.append(textSpan('menu-item-title', menuTitle(category)), textSpan('menu-item-accelerator', marker));
      const cascade = () => {
        if (this.openCategory !== category || this.openAnchor !== row) this.showCategoryFromRow(category);
      };
      row.addEventListener('pointerenter', cascade);
      row.addEventListener('click', (event) => {
        event.stopPropagation();
        cascade();
      });
      this.rootPopup.append(row);
      this.rootRows.set(category, row);
    }
  }

  /** Opens the overflow or collapse popup listing categories. */
  showRoot(): void {
    this.rememberFocus();
    this.cancelTimers();
    this.closeSubmenu();
    this.clearCategory();
    if (this.rootCategories().length === 0) {
      this.closeMenu();
      return;
    }
    this.renderRoot();
    this.overflowOpen = true;
    this.rootPopup.setAttribute('data-open', 'true');
    const button = this.rootButton();
    button.setAttribute('data-open', 'true');
    button.setAttribute('aria-expanded', 'true');
    this.updateTitles();
    this.placeBelow(this.rootPopup, button);
  }

  private showCategoryFromRow(category: CommandCategory): void {
    const row = this.rootRows.get(category);
    if (!row) return;
    this.cancelTimers();
    this.closeSubmenu();
    this.renderCategory(category);
    this.openCategory = category;
    this.openAnchor = row;
    this.categoryCascade = this.rootPopup;
    this.popup.setAttribute('data-open', 'true');
    this.updateTitles();
    this.placeCascade();
    this.fitCascade();
  }

  private placeCascade(): void {
    if (!this.openAnchor) return;
    const at = placeBesideAnchor(rectOf(this.rootPopup), rectOf(this.openAnchor), rectOf(this.popup), viewSize(), {
      canStack: false,
      avoid: [],
    });
    place(this.popup, at);
  }

  private fitCascade(): void {
    if (this.isFloating) return;
    const root = rectOf(this.rootPopup);
    const left = cascadeRootLeft(root.left, root.width, rectOf(this.popup).width, window.innerWidth);
    if (root.left - left <= 0.5) return;
    this.rootPopup.style.left = `${Math.round(left)}px`;
    this.placeCascade();
    this.shiftHold = true;
    // The popup moved under a still pointer: keep the cascade until it moves.
    const endHold = (event: PointerEvent) => {
      window.removeEventListener('pointermove', endHold, true);
      if (!this.shiftHold) return;
      this.shiftHold = false;
      const inside = [this.rootPopup, this.popup].some((p) => {
        const r = p.getBoundingClientRect();
        return event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
      });
      if (inside) this.cancelCascadeClose();
      else this.scheduleCascadeClose();
    };
    window.addEventListener('pointermove', endHold, true);
    this.cleanups.push(() => window.removeEventListener('pointermove', endHold, true));
  }

  private clearCategory(): void {
    this.popup.setAttribute('data-open', 'false');
    this.openCategory = null;
    this.openAnchor = null;
    const wasCascade = this.categoryCascade !== null;
    this.categoryCascade = null;
    this.shiftHold = false;
    if (wasCascade && this.overflowOpen) this.placeBelow(this.rootPopup, this.rootButton());
    this.updateTitles();
  }

  /** Closes every popup; the focus goes back where it was before they opened. */
  closeMenu(): void {
    const wasOpen = this.isOpen();
    this.cancelTimers();
    this.closeSubmenu();
    this.clearCategory();
    this.closeRoot();
    this.updateTitles();
    if (!wasOpen) return;
    const active = document.activeElement;
    const isFocusInside = active === document.body || (active instanceof Node && (this.layer.contains(active) || this.root.contains(active)));
    if (isFocusInside && this.returnFocus?.isConnected) this.returnFocus.focus({ preventScroll: true });
    this.returnFocus = null;
  }

  /** Opens a category from its title, or from the root popup when its title is hidden. */
  openMenu(category: CommandCategory): void {
    if (this.hiddenCategories.has(category)) {
      this.showRoot();
      this.showCategoryFromRow(category);
    } else this.showCategory(category);
  }

  /** Re-renders what is open, keeping the keyboard focus on the same row. */
  refresh(): void {
    const active = document.activeElement;
    const focusedId =
      active instanceof HTMLElement && this.layer.contains(active)
        ? { command: active.getAttribute('data-command'), category: active.getAttribute('data-category') }
        : null;
    if (this.overflowOpen) {
      this.renderRoot();
      this.placeBelow(this.rootPopup, this.rootButton());
      if (this.categoryCascade && this.openCategory) {
        const row = this.rootRows.get(this.openCategory);
        if (row) {
          this.renderCategory(this.openCategory);
          this.openAnchor = row;
          this.placeCascade();
        } else this.clearCategory();
      }
    } else if (this.openCategory && this.openAnchor) {
      this.renderCategory(this.openCategory);
      this.placeBelow(this.popup, this.openAnchor);
    }
    if (!focusedId) return;
    const selector = focusedId.command ? `.menu-item[data-command="${CSS.escape(focusedId.command)}"]` : `.menu-item[data-category="${CSS.escape(focusedId.category ?? '')}"]`;
    this.layer.querySelector<HTMLElement>(selector)?.focus({ preventScroll: true });
  }

  /** The menus as data, for automation. */
  snapshot(): MenuSnapshot[] {
    const item = (row: MenuRow): MenuSnapshotItem => ({
      id: row.id,
      title: row.title,
      accelerator: row.accelerator,
      enabled: row.enabled,
      checked: row.checked,
      separator: false,
    });
    return menuCategories.map((category) => {
      const { rows, grid } = categoryRows(category, this.host);
      const items = rows.map(item);
      if (grid) {
        items.push({ id: 'gridSubmenu', title: 'Grid', accelerator: '', enabled: true, checked: false, separator: false, submenu: grid.map(item) });
      }
      return { category, label: menuTitle(category), items };
    });
  }

  /** Clicks the first row with that command id; whether there was one. */
  click(id: string): boolean {
    const selector = `[data-command="${CSS.escape(id)}"]`;
    const row = this.layer.querySelector<HTMLElement>(selector) ?? this.root.querySelector<HTMLElement>(selector);
    row?.click();
    return row !== null;
  }

  // ---- Keyboard -------------------------------------------------------

  private activePanel(): HTMLElement {
    const focused = document.activeElement;
    if (this.submenu && focused instanceof Node && this.submenu.panel.contains(focused)) return this.submenu.panel;
    if (this.overflowOpen && focused instanceof Node && this.rootPopup.contains(focused)) return this.rootPopup;
    // With only the root popup open, its rows are the ones to walk.
    return this.openCategory === null && this.overflowOpen ? this.rootPopup : this.popup;
  }

  private focusFirstRow(panelElement: HTMLElement): void {
    stepFocus(enabledRows(panelElement, PANEL), 'first');
  }

  private shownCategories(): CommandCategory[] {
    return this.collapsed ? [] : menuCategories.filter((c) => !this.hiddenCategories.has(c));
  }

  private focusTitleOrRoot(category: CommandCategory | null): void {
    const title = category && !this.hiddenCategories.has(category) && !this.collapsed ? this.triggers.get(category) : null;
    (title ?? this.rootButton()).focus({ preventScroll: true });
  }

  /** The bar's keys; consumed keys go no further. */
  handleKeyDown(event: KeyboardEvent): void {
    if (event.defaultPrevented) return;
    const isOpen = this.isOpen();
    if (event.key === 'Escape' && isOpen) {
      consumeKey(event);
      if (this.submenu) {
        const button = this.submenu.button;
        this.closeSubmenu();
        button.focus({ preventScroll: true });
      } else if (this.categoryCascade && this.openCategory) {
        const row = this.rootRows.get(this.openCategory);
        this.clearCategory();
        row?.focus({ preventScroll: true });
      } else if (this.overflowOpen) {
        this.closeMenu();
        this.rootButton().focus({ preventScroll: true });
      } else {
        const category = this.openCategory;
        this.closeMenu();
        this.focusTitleOrRoot(category);
      }
      return;
    }
    if (isTabKey(event) && isOpen) {
      consumeKey(event);
      const category = this.openCategory;
      this.closeMenu();
      this.focusTitleOrRoot(category);
      return;
    }
    if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
      const chars = Array.from(event.key);
      const char = chars.length === 1 ? chars[0] : event.code.startsWith('Key') ? event.code.slice(3) : null;
      if (char) {
        const category = menuCategories.find((c) => menuTitle(c).toLowerCase().startsWith(char.toLowerCase()));
        if (!category) return;
        consumeKey(event);
        if (!this.hiddenCategories.has(category) && !this.collapsed) {
          this.showCategory(category);
          this.focusFirstRow(this.popup);
        } else {
          this.showRoot();
          this.showCategoryFromRow(category);
          if (this.openCategory === category) this.focusFirstRow(this.popup);
          else this.rootButton().focus({ preventScroll: true });
        }
        return;
      }
    }
    if (!isOpen) return;
    const active = this.activePanel();
    const rows = enabledRows(active, PANEL);
    switch (event.key) {
      case 'ArrowDown':
        consumeKey(event);
        return stepFocus(rows, 'next');
      case 'ArrowUp':
        consumeKey(event);
        return stepFocus(rows, 'previous');
      case 'Home':
        consumeKey(event);
        return stepFocus(rows, 'first');
      case 'End':
        consumeKey(event);
        return stepFocus(rows, 'last');
      case 'ArrowLeft':
      case 'ArrowRight':
        consumeKey(event);
        return this.sideKey(event.key === 'ArrowRight');
      case 'Enter':
      case ' ': {
        const focused = document.activeElement;
        if (focused instanceof HTMLElement && focused.classList.contains('menu-item') && this.layer.contains(focused)) {
          consumeKey(event);
          focused.click();
          if (this.submenu && this.submenu.button === focused) this.focusFirstRow(this.submenu.panel);
          else if (this.categoryCascade && focused.parentElement === this.rootPopup) this.focusFirstRow(this.popup);
        }
        return;
      }
    }
    const char = typedCharacter(event);
    if (char) {
      consumeKey(event);
      typeAhead(rows, char);
    }
  }

  private sideKey(isRight: boolean): void {
    const focused = document.activeElement;
    if (!isRight && this.submenu && focused instanceof Node && this.submenu.panel.contains(focused)) {
      const button = this.submenu.button;
      this.closeSubmenu();
      button.focus({ preventScroll: true });
      return;
    }
    if (!isRight && this.categoryCascade && this.openCategory) {
      const row = this.rootRows.get(this.openCategory);
      this.clearCategory();
      row?.focus({ preventScroll: true });
      return;
    }
    if (isRight && this.overflowOpen && focused instanceof HTMLElement && focused.parentElement === this.rootPopup) {
      const category = focused.getAttribute('data-category') as CommandCategory | null;
      if (category) {
        this.showCategoryFromRow(category);
        this.focusFirstRow(this.popup);
      }
      return;
    }
    // On the Grid row Right enters its panel, opening it first when needed.
    if (isRight && focused instanceof HTMLButtonElement && this.submenus.has(focused)) {
      const record = this.submenus.get(focused)!;
      this.openSubmenu(record);
      this.focusFirstRow(record.panel);
      return;
    }
    const shown = this.shownCategories();
    if (shown.length === 0) return;
    const at = this.openCategory && this.categoryCascade === null ? shown.indexOf(this.openCategory) : -1;
    const next = at < 0 ? (isRight ? 0 : shown.length - 1) : (at + (isRight ? 1 : -1) + shown.length) % shown.length;
    this.showCategory(shown[next]);
    this.focusFirstRow(this.popup);
  }

  /** Removes the bar's popups and listeners. */
  dispose(): void {
    this.closeMenu();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.headerObserver?.disconnect();
    if (this.resizeFrame) cancelAnimationFrame(this.resizeFrame);
    this.layer.remove();
    this.root.remove();
    const keys = menuKeys();
    if (keys.bar === this) keys.bar = null;
  }
}
