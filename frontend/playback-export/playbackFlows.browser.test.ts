import { describe, expect, it } from 'vitest';
import { inject } from 'vitest';
import type { Page } from 'playwright-core';
import { boardWindowsPerFile } from '../test/browser.ts';

// Playback in the built page: the clock is Playwright's, the input real.
// The clock belongs to the whole browser context, so the timed cases get
// a context of their own.
describe('playback timing in Chromium', () => {
  const windows = boardWindowsPerFile();

  async function openPaused(scene: string): Promise<Page> {
    const page = await windows.context().newPage();
    await page.clock.install();
    await page.goto(`${inject('pageOrigin')}/index.html?scene=${scene}`);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-ready'));
    await page.clock.pauseAt(Date.now() + 60_000);
    return page;
  }

  const frameOf = (page: Page) => page.evaluate(() => (window as any).__kolvex.scene.items[0].frameIndex as number);

  it.each(['animated.kolvex', 'animated-apng.kolvex'])('plays %s with its own delays over its speed', async (scene) => {
    const page = await openPaused(scene);
    const { delays, speed, playing } = await page.evaluate(() => {
      const k = (window as any).__kolvex;
      const item = k.scene.items[0];
      return { delays: [...item.animation.delays] as number[], speed: item.playbackSpeed as number, playing: k.playbackState()?.playing ?? [] };
    });
    expect(playing.length).toBe(1);
    // Find a frame change to the millisecond, then check the next two
    // frames each change exactly after their delay over the speed.
    let frame = await frameOf(page);
    for (let ms = 0; ms < 5000 && (await frameOf(page)) === frame; ms++) await page.clock.runFor(1);
    frame = await frameOf(page);
    for (let i = 0; i < 2; i++) {
      const waitMs = (delays[frame] / speed) * 1000;
      const quiet = Math.max(0, Math.floor(waitMs) - 6);
      await page.clock.runFor(quiet);
      expect(await frameOf(page)).toBe(frame);
      let elapsed = quiet;
      while (elapsed < waitMs + 12 && (await frameOf(page)) === frame) {
        await page.clock.runFor(1);
        elapsed += 1;
      }
      expect(Math.abs(elapsed - waitMs)).toBeLessThanOrEqual(2);
      frame = (frame + 1) % delays.length;
      expect(await frameOf(page)).toBe(frame);
    }
    await page.close();
  });

});

describe('the playback bar in Chromium', () => {
  const windows = boardWindowsPerFile();

  it('shows the bar for a selected animation, scrubs from the filmstrip, hides it while locked and extracts a frame undoably', async () => {
    const page = await windows.openBoard('?scene=animated.kolvex');
    await page.mouse.click(450, 300);
    await page.waitForSelector('#playback-bar', { state: 'visible' });
    await page.click('#playback-bar .playback-button[data-icon="film"]');
    await page.waitForSelector('.playback-strip-cell[data-frame="1"]');
    await page.click('.playback-strip-cell[data-frame="1"]');
    const scrubbed = await page.evaluate(() => {
      const state = (window as any).__kolvex.playbackState();
      return { frames: state.frames, playing: state.playing.length, current: [...document.querySelectorAll('.playback-strip-cell.is-current')].map((c) => (c as HTMLElement).dataset.frame) };
    });
    expect(scrubbed).toEqual({ frames: [1], playing: 0, current: ['1'] });
    expect(await page.evaluate(() => document.querySelector('.playback-button[data-icon="film"]')!.classList.contains('is-on'))).toBe(true);

    await page.keyboard.press('Control+l');
    await page.waitForSelector('#playback-bar', { state: 'hidden' });
    await page.keyboard.press('Control+l');
    await page.mouse.click(450, 300);
    await page.waitForSelector('#playback-bar', { state: 'visible' });

    await page.evaluate(() => (window as any).__kolvex.command('extractFrame'));
    await page.waitForFunction(() => (window as any).__kolvex.scene.items.length === 2);
    const extracted = await page.evaluate(() => {
      const item = (window as any).__kolvex.scene.items[1];
      return { name: item.name, animated: item.supportsPlayback };
    });
    expect(extracted).toEqual({ name: 'animated-3frame.gif 2', animated: false });
    await page.mouse.click(20, 300);
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => (window as any).__kolvex.scene.items.length === 1);
    await page.close();
  });

  it('hides the bar while a frame is resized, and lays it out again after a window resize', async () => {
    const page = await windows.openBoard('?scene=animated.kolvex');
    await page.mouse.click(450, 300);
    await page.waitForSelector('#playback-bar', { state: 'visible' });
    await page.evaluate(() => (window as any).__kolvex.beginFrameResize());
    await page.waitForSelector('#playback-bar', { state: 'hidden' });
    await page.evaluate(() => (window as any).__kolvex.cancelFrameResize());
    await page.evaluate(() => (window as any).__kolvex.selectItems((window as any).__kolvex.sceneItemIDs()));
    await page.waitForSelector('#playback-bar', { state: 'visible' });
    await page.setViewportSize({ width: 700, height: 300 });
    await expect.poll(() => page.evaluate(() => document.getElementById('playback-bar')!.style.top), { timeout: 10_000 }).toBe('62px');
    await page.close();
  });
});
