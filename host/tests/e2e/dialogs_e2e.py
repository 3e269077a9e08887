#!/usr/bin/python3
"""End-to-end checks of the About, Settings and Keyboard Shortcuts panel
windows on the real program under Xvfb with openbox: opened by their keys
and menus, one window each, sized as their table says (About grown to its
text), owned by "main", off the taskbar, closed by Escape; the Keyboard
Shortcuts panel records real keys that main then follows; a Settings slider
changes main's opacity while it is dragged; the About link reaches the
default handler and nothing else opens.

Usage: dialogs_e2e.py <path to the test build's kolvex>"""

import json
import os
import sys
import time

import network_e2e
from e2e_support import Display, check, run_tests, wait_for
from framework_e2e import PAGE_HELPERS, geometry
from network_e2e import Desktop, Host, click_at

SITE_ROOT = 'https://kolvex.app/'


def windows(host):
    return host.receive(host.send({'op': 'windows'}), timeout=10).get('ok') or []


def window(host, label):
    return next((w for w in windows(host) if w.get('label') == label), None)


def eval_in(host, label, script):
    answer = host.receive(host.send({'op': 'eval', 'label': label, 'script': PAGE_HELPERS + script}), timeout=30)
    return answer.get('ok', {'eval error': answer.get('error')})


def activate(display, xid):
    display.run('xdotool', 'windowactivate', '--sync', str(xid))
    time.sleep(0.3)


def key(display, *keys):
    for name in keys:
        display.run('xdotool', 'key', name)
        time.sleep(0.12)


def wait_panel(host, name):
    """The panel's window once it shows and its page has built the dialog."""
    label = 'panel-main-' + name
    shown = wait_for(lambda: (lambda w: w if w and w.get('xid') and w.get('visible') else None)(window(host, label)),
                     timeout=15) or {}
    if shown:
        wait_for(lambda: eval_in(host, label, "return !!document.querySelector('.kova-window-native:not([hidden])')") is True,
                 timeout=15)
    return shown


def xprop(display, xid, prop):
    return display.run('xprop', '-id', str(xid), prop).stdout


# What a panel document shows: its size, and whether anything scrolls.
PANEL_STATE = '''
    const frame = document.querySelector('.kova-window-native');
    const content = frame?.querySelector('.kova-window-content');
    return { width: innerWidth, height: innerHeight,
             scrolls: document.scrollingElement.scrollHeight > innerHeight + 1 || content.scrollHeight > content.clientHeight + 1,
             focus: document.activeElement?.className ?? null };'''


def check_panel_window(display, host, name, main_xid, size):
    panel = wait_panel(host, name)
    xid = panel.get('xid')
    check(f'the {name} panel opens', xid is not None, panel)
    if not xid:
        return None
    state = wait_for(lambda: (lambda s: s if isinstance(s, dict) and 'width' in s else None)(
        eval_in(host, 'panel-main-' + name, PANEL_STATE)), timeout=10) or {}
    got = geometry(display, xid)
    if size is not None:
        check(f'the {name} panel is {size[0]} x {size[1]}', got is not None and got[2:] == size, got)
    check(f'the {name} panel does not scroll in WebKitGTK', state.get('scrolls') is False, state)
    transient = xprop(display, xid, 'WM_TRANSIENT_FOR')
    check(f'the {name} panel is owned by main', hex(main_xid) in transient or str(main_xid) in transient, transient)
    check(f'the {name} panel is off the taskbar', '_NET_WM_STATE_SKIP_TASKBAR' in xprop(display, xid, '_NET_WM_STATE'))
    # The window asks for neither (Motif functions: 0x1 all, 0x8 minimize,
    # 0x10 maximize). Openbox still lists Minimize among its own actions for
    # any window, and Maximize for a resizable one, whatever the hints say.
    hints = xprop(display, xid, '_MOTIF_WM_HINTS')
    values = [int(v, 16) for v in hints.partition('=')[2].replace(' ', '').split(',') if v]
    check(f'the {name} panel asks for neither maximize nor minimize',
          len(values) >= 2 and values[0] & 0x1 and not values[1] & (0x1 | 0x8 | 0x10), hints)
    return xid


def panel_count(host, name):
    return sum(1 for w in windows(host) if w.get('label') == 'panel-main-' + name)


def test_panels(display):
    desktop = Desktop('dialogs-a')
    host = Host(display, desktop, {'KOLVEX_TEST_SITE_ROOT': SITE_ROOT})
    try:
        is_ready = host.ready()
        check('the board page starts', is_ready)
        if not is_ready:
            return
        main_xid = host.xid()
        activate(display, main_xid)

        # Settings by Ctrl+, — one window, opened again as the same one.
        key(display, 'ctrl+comma')
        settings_xid = check_panel_window(display, host, 'settings', main_xid, (420, 324))
        activate(display, main_xid)
        key(display, 'ctrl+comma')
        time.sleep(0.8)
        check('Ctrl+, again shows the same Settings window', panel_count(host, 'settings') == 1 and
              (window(host, 'panel-main-settings') or {}).get('xid') == settings_xid, windows(host))
        check('the Settings window has the focus again',
              wait_for(lambda: display.run('xdotool', 'getactivewindow').stdout.strip() == str(settings_xid), timeout=5),
              display.run('xdotool', 'getactivewindow').stdout)

        # A slider drag changes main's opacity before the button is released.
        slider = eval_in(host, 'panel-main-settings', '''
            const r = document.querySelector('[data-testid="settings-windowOpacity"]').getBoundingClientRect();
            return { left: r.left, right: r.right, y: r.top + r.height / 2 };''')
        if settings_xid and isinstance(slider, dict) and 'left' in slider:
            x, y, _w, _h = geometry(display, settings_xid)
            display.run('xdotool', 'mousemove', str(int(x + slider['right'] - 3)), str(int(y + slider['y'])))
            time.sleep(0.2)
            display.run('xdotool', 'mousedown', '1')
            for step in range(1, 11):
                display.run('xdotool', 'mousemove', str(int(x + slider['right'] - 3 - step * (slider['right'] - slider['left']) / 20)),
                            str(int(y + slider['y'])))
                time.sleep(0.05)
            opacity = wait_for(lambda: '_NET_WM_WINDOW_OPACITY' in xprop(display, main_xid, '_NET_WM_WINDOW_OPACITY') and
                               'not found' not in xprop(display, main_xid, '_NET_WM_WINDOW_OPACITY'), timeout=5)
            check("a slider drag changes main's _NET_WM_WINDOW_OPACITY before release", opacity,
                  xprop(display, main_xid, '_NET_WM_WINDOW_OPACITY'))
            display.run('xdotool', 'mouseup', '1')
            # Reset drops the opacity and keep-above again.
            host.eval("__kolvex.command('alwaysOnTop'); return null")
            check('Always on Top puts main above',
                  wait_for(lambda: '_NET_WM_STATE_ABOVE' in xprop(display, main_xid, '_NET_WM_STATE'), timeout=5))
            eval_in(host, 'panel-main-settings', "window.dispatchEvent(new Event('focus')); return null")
            check('the Settings panel shows the change made in main once it has the focus',
                  wait_for(lambda: eval_in(host, 'panel-main-settings', '''
                      return localStorage.getItem('alwaysOnTop');''') == 'true', timeout=5))
            activate(display, settings_xid)
            eval_in(host, 'panel-main-settings', "document.querySelector('.settings-reset').click(); return null")
            check("Reset to Defaults drops main's keep-above",
                  wait_for(lambda: '_NET_WM_STATE_ABOVE' not in xprop(display, main_xid, '_NET_WM_STATE'), timeout=5),
                  xprop(display, main_xid, '_NET_WM_STATE'))
            check("Reset to Defaults brings main's opacity back to whole",
                  wait_for(lambda: host.eval('return __kolvex.settingsSnapshot().windowOpacity') == 1, timeout=5))

        # Edit Keyboard Shortcuts… from the Settings panel, by the keyboard.
        activate(display, settings_xid)
        eval_in(host, 'panel-main-settings', "document.querySelector('.settings-shortcuts').focus(); return null")
        key(display, 'Return')
        shortcuts_xid = check_panel_window(display, host, 'shortcuts', main_xid, (640, 520))
        hints = xprop(display, shortcuts_xid, 'WM_NORMAL_HINTS') if shortcuts_xid else ''
        check('the Keyboard Shortcuts panel is resizable down to 500 x 380', 'minimum size: 500 by 380' in hints, hints)
        if shortcuts_xid:
            record_in_shortcuts(display, host, main_xid, shortcuts_xid)

        # Escape closes Settings.
        if settings_xid:
            activate(display, settings_xid)
            key(display, 'Escape')
            check('Escape closes the Settings panel', wait_for(lambda: window(host, 'panel-main-settings') is None, timeout=5))

        # About by Alt+H, Return; grown to its text.
        activate(display, main_xid)
        key(display, 'alt+h')
        time.sleep(0.3)
        key(display, 'Return')
        about_xid = check_panel_window(display, host, 'about', main_xid, None)
        if about_xid:
            size = wait_for(lambda: (lambda g: g if g and g[3] > 164 else None)(geometry(display, about_xid)), timeout=5)
            check('the About panel is 440 wide and grew past 164 to hold its text', size is not None and size[2] == 440,
                  geometry(display, about_xid))
            state = eval_in(host, 'panel-main-about', PANEL_STATE)
            check('the grown About panel does not scroll', isinstance(state, dict) and state.get('scrolls') is False, state)
            activate(display, main_xid)
            key(display, 'alt+h')
            time.sleep(0.3)
            key(display, 'Return')
            time.sleep(0.8)
            check('About again shows the same window', panel_count(host, 'about') == 1, windows(host))
            click_link(display, host, desktop, about_xid)
            activate(display, about_xid)
            key(display, 'Escape')
            check('Escape closes the About panel', wait_for(lambda: window(host, 'panel-main-about') is None, timeout=5))
        check('main stays open', window(host, 'main') is not None)
    finally:
        host.end()


def row_state(host):
    return eval_in(host, 'panel-main-shortcuts', '''
        return { selected: document.querySelector('.shortcut-row[data-selected="true"]')?.dataset.editorId ?? null,
                 status: document.querySelector('.shortcut-status').textContent,
                 recording: document.querySelector('.shortcut-set').textContent === 'Press keys…' };''')


def record_in_shortcuts(display, host, main_xid, xid):
    activate(display, xid)
    state = row_state(host)
    check('the Keyboard Shortcuts panel opens on App — Settings…', isinstance(state, dict) and state.get('selected') == 'settings', state)
    check('the Keyboard Shortcuts panel focuses its list',
          eval_in(host, 'panel-main-shortcuts', 'return document.activeElement.className') == 'shortcut-list')
    # Ten rows down, past the File header, is Copy.
    key(display, *(['Down'] * 10))
    check('the list keys reach Copy', row_state(host).get('selected') == 'copy', row_state(host))
    key(display, 'Return', 'ctrl+shift+c')
    check('Ctrl+Shift+C is recorded for Copy',
          wait_for(lambda: row_state(host).get('status') == 'Shortcut set to Ctrl+Shift+C.', timeout=3), row_state(host))
    for combo, status in (('ctrl+s', 'Already used by “Save”.'), ('ctrl+q', 'Reserved by the OS or app menu.'),
                          ('ctrl+Up', 'Reserved by the OS or app menu.')):
        key(display, 'Return', combo)
        check(f'{combo} is refused while recording', wait_for(lambda: row_state(host).get('status') == status, timeout=3),
              row_state(host))
        key(display, 'Escape')
        check(f'Escape after {combo} cancels recording and keeps the window',
              wait_for(lambda: row_state(host).get('status') == 'Recording cancelled.', timeout=3) and
              window(host, 'panel-main-shortcuts') is not None, row_state(host))
    check('the program is still running after Ctrl+Q', host.process.poll() is None)

    # Tab for Pan board is reserved.
    eval_in(host, 'panel-main-shortcuts', '''
        document.querySelector('.shortcut-row[data-editor-id="gesturePan"]').click(); return null''')
    key(display, 'Return', 'Tab')
    check('Tab is reserved for Pan board',
          wait_for(lambda: row_state(host).get('status') == 'Reserved for view navigation.', timeout=3), row_state(host))
    key(display, 'Escape')

    # Ctrl+B for Flip Board: main's menu shows it and main's key flips its board.
    eval_in(host, 'panel-main-shortcuts', '''
        document.querySelector('.shortcut-row[data-editor-id="flipBoard"]').click(); return null''')
    key(display, 'Return', 'ctrl+b')
    accelerator = lambda: host.eval("return __kolvex.menuSnapshot().flatMap((c) => c.items).find((i) => i.id === 'flipBoard')?.accelerator ?? null")
    check("Ctrl+B for Flip Board shows in main's menu", wait_for(lambda: accelerator() == 'Ctrl+B', timeout=5), accelerator())
    host.eval('const v = window.__kolvex.view; v.addNote(); v.noteTextDidChangeForTesting("card"); v.commitNoteEditing(); return null')
    activate(display, main_xid)
    key(display, 'Escape', 'ctrl+b')
    check('Ctrl+B flips main', wait_for(lambda: host.eval('return __kolvex.scene.boardFlipped') is True, timeout=5))
    activate(display, xid)
    eval_in(host, 'panel-main-shortcuts', "document.querySelector('.shortcut-reset').click(); return null")
    check("Restore Defaults brings Ctrl+F back in main's menu", wait_for(lambda: accelerator() == 'Ctrl+F', timeout=5), accelerator())

    key(display, 'Return')
    key(display, 'Escape')
    check('Escape while recording leaves the panel open', window(host, 'panel-main-shortcuts') is not None)
    key(display, 'Escape')
    check('Escape closes the Keyboard Shortcuts panel',
          wait_for(lambda: window(host, 'panel-main-shortcuts') is None, timeout=5))


def click_link(display, host, desktop, about_xid):
    """A real click on the About link reaches the default handler; a
    script's click on a link of its own opens nothing."""
    before = len(desktop.opened())
    labels = sorted(w.get('label') for w in windows(host))
    link = eval_in(host, 'panel-main-about', '''
        const r = document.querySelector('.about-website').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };''')
    if not isinstance(link, dict) or 'x' not in link:
        check('the About link is shown', False, link)
        return
    activate(display, about_xid)
    x, y, _w, _h = geometry(display, about_xid)
    click_at(display, x + link['x'], y + link['y'])
    opened = wait_for(lambda: desktop.opened()[before:], timeout=15)
    check('a click on the About link gives the site root to the default handler', opened == [SITE_ROOT], desktop.opened())
    check('the click opens no window', sorted(w.get('label') for w in windows(host)) == labels, windows(host))
    # A link planted by a script to another address, clicked for real, and
    # the site link clicked and window.open run by a timer (no gesture).
    planted = eval_in(host, 'panel-main-about', '''
        const a = document.createElement('a');
        a.href = %s; a.target = '_blank'; a.textContent = 'planted link';
        a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:9;background:#fff;color:#000;padding:4px';
        document.body.append(a);
        setTimeout(() => { document.querySelector('.about-website').click(); window.open(%s, '_blank'); }, 1500);
        const r = a.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };''' % (json.dumps(SITE_ROOT + 'elsewhere'), json.dumps(SITE_ROOT)))
    if isinstance(planted, dict) and 'x' in planted:
        click_at(display, x + planted['x'], y + planted['y'])
    time.sleep(3)
    check("a planted link clicked, a script's click and window.open open nothing",
          isinstance(planted, dict) and desktop.opened()[before:] == [SITE_ROOT] and
          sorted(w.get('label') for w in windows(host)) == labels, (planted, desktop.opened(), windows(host)))


def record_status(display, host, xid, row, keys):
    """Arms the Keyboard Shortcuts panel for the row and presses the keys;
    answers the status line."""
    activate(display, xid)
    eval_in(host, 'panel-main-shortcuts', '''
        document.querySelector('.shortcut-row[data-editor-id=%s]').click();
        document.querySelector('.shortcut-list').focus(); return null''' % json.dumps(row))
    key(display, 'Return', *keys)
    time.sleep(0.3)
    status = (row_state(host) or {}).get('status')
    key(display, 'Escape')
    return status


def test_layouts_and_restart(display):
    desktop = Desktop('dialogs-b')
    host = Host(display, desktop, {})
    try:
        check('the board page starts', host.ready())
        host.eval('__kolvex.openShortcutEditor(); return null')
        xid = wait_panel(host, 'shortcuts').get('xid')
        check('the Keyboard Shortcuts panel opens', xid is not None)
        if not xid:
            return
        rows = [
            ('de', 'copy', ['ctrl+z'], 'Already used by “Undo”.'),
            ('de', 'copy', ['shift+0'], 'Already used by “Zoom In”.'),
            ('fr', 'copy', ['ctrl+shift+0'], 'Already used by “Fit Board to Window”.'),
            ('fr', 'copy', ['ctrl+agrave'], 'Shortcut set to Ctrl+À.'),
        ]
        try:
            for layout, row, keys, expected in rows:
                display.run('setxkbmap', layout)
                time.sleep(0.3)
                got = record_status(display, host, xid, row, keys)
                check(f'{layout}: {"+".join(keys)} for {row} reads {expected}', got == expected, got)
        finally:
            display.run('setxkbmap', 'us')
        check('the French à stays bound to Copy', host.eval("return __kolvex.shortcutBinding('copy')") == 'cmd+à',
              host.eval("return __kolvex.shortcutBinding('copy')"))

        # A setting changed in the panel, and one in main just before Ctrl+Q.
        host.eval('__kolvex.openSettings(); return null')
        settings_xid = wait_panel(host, 'settings').get('xid')
        eval_in(host, 'panel-main-settings', '''
            const box = document.querySelector('[data-testid="settings-showTooltips"]');
            box.click(); return box.checked;''')
        check('Show tooltips reaches main',
              wait_for(lambda: host.eval("return document.getElementById('app-shell').getAttribute('data-tooltips')") == 'false',
                       timeout=5))
        eval_in(host, 'panel-main-settings', '''
            const mode = document.querySelector('[data-testid="settings-menuBarMode"]');
            mode.value = 'Always compact'; mode.dispatchEvent(new Event('change')); return null;''')
        check('Always compact reaches main',
              wait_for(lambda: host.eval('return __kolvex.settingsSnapshot().menuBarMode') == 'compact', timeout=5))
        main_xid = host.xid()
        activate(display, main_xid)
        host.eval("__kolvex.command('alwaysOnTop'); return null")
        key(display, 'ctrl+q')
        check('Ctrl+Q ends the program', wait_for(lambda: host.process.poll() is not None, timeout=15))
    finally:
        host.end()

    host = Host(display, desktop, {})
    try:
        check('the board page starts again', host.ready())
        state = host.eval('''return { copy: __kolvex.shortcutBinding('copy'), settings: __kolvex.settingsSnapshot() };''')
        check('bindings and settings survive a restart, the change made just before Ctrl+Q too',
              isinstance(state, dict) and state.get('copy') == 'cmd+à' and state['settings'].get('showTooltips') is False and
              state['settings'].get('menuBarMode') == 'compact' and state['settings'].get('alwaysOnTop') is True, state)
        host.eval('''
            localStorage.setItem('windowOpacity', '"loud"');
            localStorage.setItem('showTooltips', '{');
            localStorage.setItem('shortcutOverrides', '[1, 2]');
            localStorage.setItem('gestureOverrides', 'null!');
            return null;''')
    finally:
        host.end()

    host = Host(display, desktop, {})
    try:
        check('the board page starts on a damaged store', host.ready())
        host.eval('__kolvex.openSettings(); __kolvex.openShortcutEditor(); return null')
        wait_panel(host, 'settings')
        wait_panel(host, 'shortcuts')
        settings = wait_for(lambda: eval_in(host, 'panel-main-settings', '''
            return { opacity: document.querySelector('[data-testid="settings-windowOpacity"]').value,
                     tooltips: document.querySelector('[data-testid="settings-showTooltips"]').checked };'''), timeout=10)
        check('the Settings panel opens on the defaults of a damaged store',
              settings == {'opacity': '1', 'tooltips': True}, settings)
        rows = wait_for(lambda: eval_in(host, 'panel-main-shortcuts', '''
            const binding = (id) => document.querySelector(`.shortcut-row[data-editor-id="${id}"] .shortcut-binding`).textContent;
            return { copy: binding('copy'), pan: binding('gesturePan') };'''), timeout=10)
        check('the Keyboard Shortcuts panel opens on the defaults of a damaged store',
              rows == {'copy': 'Ctrl+C', 'pan': 'Space'}, rows)
    finally:
        host.end()


def main():
    return run_tests([test_panels, test_layouts_and_restart], Display(), cleanup=(network_e2e.ROOT,))


if __name__ == '__main__':
    sys.exit(main())
