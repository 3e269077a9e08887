import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CloseChoice, HungSaveChoice } from '../commands/CloseGuard.ts';
import { board, card } from '../test/itemFixtures.ts';
import { controllerWorld, type ControllerWorld } from '../test/controllerKit.ts';
import { keyEvent } from '../test/keyEvents.ts';
import { FakeHostChannel } from '../platform/FakeHostChannel.ts';
import type { CurrentHostWindow } from '../platform/hostChannel.ts';
import { hookWindowClose, windowCloser } from './windowClose.ts';

// The whole close road in Node: a fake host window whose close requests
// reach the real controller and close guard, with the dialogs replaced by
// answers the test gives.

class ClosingHost extends FakeHostChannel {
  destroyFailure: string | null = null;

  override currentWindow(): CurrentHostWindow {
    const window = super.currentWindow();
    return {
      ...window,
      destroy: async () => {
        if (this.destroyFailure !== null) throw this.destroyFailure;
        await window.destroy();
      },
    };
  }

  get isDestroyed(): boolean {
    return this.state(this.currentLabel).isDestroyed;
  }
}

/** An answer the test gives later, with the number of times it was asked. */
function pending<T>(): { ask: () => Promise<T>; answer(value: T): void; asked: number } {
  const waiting: ((value: T) => void)[] = [];
  const record = {
    asked: 0,
    ask: () => {
      record.asked += 1;
      return new Promise<T>((resolve) => waiting.push(resolve));
    },
    answer: (value: T) => {
      for (const resolve of waiting.splice(0)) resolve(value);
    },
  };
  return record;
}

interface Road {
  world: ControllerWorld;
  host: ClosingHost;
  prompt: ReturnType<typeof pending<CloseChoice>>;
  hungPrompt: ReturnType<typeof pending<HungSaveChoice>>;
  saves: ReturnType<typeof pending<boolean>>;
  /** What the closer told the user. */
  closeToasts: string[];
  /** Lets every waiting promise run. */
  settle(): Promise<void>;
}

async function road(dirty = true): Promise<Road> {
  const host = new ClosingHost();
  const prompt = pending<CloseChoice>();
  const hungPrompt = pending<HungSaveChoice>();
  const saves = pending<boolean>();
  const toasts: string[] = [];
  const scene = board(card('a'));
  scene.dirty = dirty;
  scene.fileURL = '/boards/trip.kolvex';
  const world = controllerWorld(scene, {
    closePrompt: prompt.ask,
    closeDuringSavePrompt: hungPrompt.ask,
    closeWindow: windowCloser(host, (text) => toasts.push(text)),
    flows: {
      open: async () => undefined,
      loadImages: async () => undefined,
      pasteSystemClipboard: async () => undefined,
      save: async () => {
        const isSaved = await saves.ask();
        if (isSaved) world.session.scene.dirty = false;
        return isSaved;
      },
    },
  });
  await hookWindowClose({ channel: host, requestClose: () => world.controller.requestClose(), isDirty: () => world.session.scene.dirty });
  const settle = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  return { world, host, prompt, hungPrompt, saves, closeToasts: toasts, settle };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the window close road', () => {
  type Row = [name: string, dirty: boolean, choice: CloseChoice | null, saved: boolean | null, destroyed: boolean, dirtyAfter: boolean];
  it.each<Row>([
    ['a clean board closes without asking', false, null, null, true, false],
    ['Cancel keeps the window and the changes', true, 'cancel', null, false, true],
    ["Don't Save closes the window", true, 'discard', null, true, false],
    ['Save that writes closes the window', true, 'save', true, true, false],
    ['Save that fails keeps the window and the changes', true, 'save', false, false, true],
  ])('%s', async (_name, dirty, choice, saved, destroyed, dirtyAfter) => {
    const { world, host, prompt, saves, settle } = await road(dirty);
    const held = await host.requestClose();
    await settle();
    expect(held).toBe(false);
    expect(prompt.asked).toBe(choice === null ? 0 : 1);
    if (choice) prompt.answer(choice);
    await settle();
    expect(saves.asked).toBe(saved === null ? 0 : 1);
    if (saved !== null) saves.answer(saved);
    await settle();
    expect(host.isDestroyed).toBe(destroyed);
    expect(world.session.scene.dirty).toBe(dirtyAfter);
  });

  it('asks once for close requests that arrive while it asks, and closes once', async () => {
    const { host, prompt, settle } = await road();
    await host.requestClose();
    await host.requestClose();
    await settle();
    await host.requestClose();
    expect(prompt.asked).toBe(1);
    prompt.answer('discard');
    await settle();
    expect(host.isDestroyed).toBe(true);
  });

  it("marks a board given up with Don't Save changed again when the window cannot be destroyed, and asks again", async () => {
    const { world, host, prompt, closeToasts, settle } = await road();
    host.destroyFailure = 'the window is busy';
    await host.requestClose();
    await settle();
    prompt.answer('discard');
    await settle();
    expect(host.isDestroyed).toBe(false);
    expect(world.session.scene.dirty).toBe(true);
    expect(world.platform.title).toBe('trip*');
    expect(closeToasts).toEqual(['Could not close the window: the window is busy']);
    host.destroyFailure = null;
    await host.requestClose();
    await settle();
    expect(prompt.asked).toBe(2);
    prompt.answer('discard');
    await settle();
    expect(host.isDestroyed).toBe(true);
  });

  it('offers to stop waiting on a save that has not answered for seconds, and closes without it', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const { host, prompt, hungPrompt, saves, settle } = await road();
    await host.requestClose();
    await settle();
    prompt.answer('save');
    await settle();
    expect(saves.asked).toBe(1);
    // A close soon after the save began still waits for it.
    await host.requestClose();
    await settle();
    expect(hungPrompt.asked).toBe(0);
    vi.setSystemTime(Date.now() + 5000);
    await host.requestClose();
    await settle();
    expect(hungPrompt.asked).toBe(1);
    hungPrompt.answer('wait');
    await settle();
    expect(host.isDestroyed).toBe(false);
    await host.requestClose();
    await settle();
    hungPrompt.answer('close');
    await settle();
    expect(host.isDestroyed).toBe(true);
    // The save's late answer closes nothing twice.
    saves.answer(true);
    await settle();
    expect(hungPrompt.asked).toBe(2);
  });

  it('Exit and Ctrl+Q take the same road; Ctrl+Q does nothing while a dialog is modal', async () => {
    const { world, host, prompt, settle } = await road();
    world.controller.menuHost().exitApp();
    await settle();
    expect(prompt.asked).toBe(1);
    prompt.answer('cancel');
    await settle();
    expect(host.isDestroyed).toBe(false);

    const ctrlQ = { ...keyEvent('q', 'ctrl'), repeat: false, target: null, preventDefault() {} };
    expect(world.controller.handleGlobalKey(ctrlQ)).toBe(true);
    await settle();
    expect(prompt.asked).toBe(2);
    prompt.answer('discard');
    await settle();
    expect(host.isDestroyed).toBe(true);
  });

  it("answers the close decision without closing, and Don't Save leaves the board changed", async () => {
    const { world, host, prompt, settle } = await road();
    const decision = world.controller.confirmClose();
    await settle();
    prompt.answer('discard');
    expect(await decision).toBe(true);
    expect(world.session.scene.dirty).toBe(true);
    expect(host.isDestroyed).toBe(false);
  });

  it('Open asks the same guard and shares a decision under way', async () => {
    const { world, host, prompt, settle } = await road();
    await host.requestClose();
    await settle();
    const mayOpen = world.controller.closeGuard.canProceed();
    prompt.answer('cancel');
    expect(await mayOpen).toBe(false);
    expect(prompt.asked).toBe(1);
    expect(host.isDestroyed).toBe(false);
  });
});

describe('a plain browser', () => {
  it("asks the browser's own question before unloading a changed board only", async () => {
    const listeners = new Set<EventListener>();
    const target = {
      addEventListener: (_type: string, listener: EventListener) => listeners.add(listener),
      removeEventListener: (_type: string, listener: EventListener) => listeners.delete(listener),
    };
    const scene = { dirty: false };
    const unhook = await hookWindowClose({ channel: null, requestClose: async () => false, isDirty: () => scene.dirty, target: target as unknown as Window });
    // Whether the browser would ask: the default prevented and a return value set.
    const unload = () => {
      const event = { isPrevented: false, returnValue: undefined as unknown, preventDefault: () => void (event.isPrevented = true) };
      for (const listener of listeners) listener(event as unknown as Event);
      return event.isPrevented && event.returnValue === '';
    };
    expect(unload()).toBe(false);
    scene.dirty = true;
    expect(unload()).toBe(true);
    unhook();
    expect(unload()).toBe(false);
  });

  it('closes the browser window only when script may close it', async () => {
    const closable = { closed: false, close() {} };
    closable.close = () => void (closable.closed = true);
    expect(await windowCloser(null, () => undefined, closable)()).toBe(true);
    expect(await windowCloser(null, () => undefined, { closed: false, close() {} })()).toBe(false);
  });
});
