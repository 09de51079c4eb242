// The dock in the real page: the voice button and its neighbours keep their boxes through every
// state of a run, in every language at both window sizes, so a second press lands where the first
// did; and the dock's popovers and menus stay put while the default-microphone notice above the
// dock comes and goes.
import { readdirSync } from 'node:fs';
import type { Locator, Page } from '@playwright/test';
import { directionOf } from '../src/lib/locale/languages';
import { localeTable, scriptApplication, signIn } from './application';
import { expect, test, type PageShell } from './fixtures';

const SIZES = [
  [1180, 750],
  [900, 550],
] as const;
const LANGUAGES = readdirSync(new URL('../src/lib/locale/tables/', import.meta.url))
  .filter((name) => name.endsWith('.json'))
  .map((name) => name.slice(0, -'.json'.length))
  .sort();
// How long the default-microphone notice stays (src/services/run-control/notices.ts).
const DEFAULT_MIC_NOTICE_MS = 6_000;
const NO_MICROPHONE = 'No microphone is connected. Connect a microphone, then try again.';

const status = (fields: object) => ({ message: '', startedAt: null, updatedAt: Date.now(), ...fields });
const dockButton = (page: Page, name: string | RegExp) => page.getByRole('contentinfo').getByRole('button', { name });
const runState = (shell: PageShell, fields: object) =>
  shell.emit('native-backend-event', { event: 'voiceTransformStatus', payload: status(fields) });
const engineStatus = (shell: PageShell, optimizing: boolean) =>
  shell.emit('native-backend-event', {
    event: 'quavoraEngineStatus',
    payload: { phase: 'ready', variant: 'linux-x86_64-cpu', message: 'Ready', optimizing },
  });

// Each state of a run, idle first: how the backend reports it, the button's data-state and its
// action's key.
const STATES: [string, (shell: PageShell) => Promise<void>, string, string][] = [
  ['idle', (shell) => runState(shell, { state: 'idle' }), 'idle', 'dock.start'],
  ['starting', (shell) => runState(shell, { state: 'starting' }), 'starting', 'dock.starting'],
  [
    'optimizing',
    async (shell) => {
      await engineStatus(shell, true);
      await runState(shell, { state: 'starting' });
    },
    'starting',
    'engine.optimizing',
  ],
  [
    'running',
    async (shell) => {
      await engineStatus(shell, false);
      await runState(shell, { state: 'running', startedAt: 1 });
    },
    'running',
    'dock.stop',
  ],
  ['stopping', (shell) => runState(shell, { state: 'stopping' }), 'stopping', 'dock.stopping'],
  ['error', (shell) => runState(shell, { state: 'error', message: NO_MICROPHONE }), 'error', 'dock.retry'],
];

// Switches the interface's language from outside (e2e/pages/switchable-locale.tsx) and waits
// until its texts are on the screen.
async function useLanguage(page: Page, code: string): Promise<void> {
  await page.evaluate((lang) => {
    (window as unknown as { languageSwitch: { use(code: string): void } }).languageSwitch.use(lang);
  }, code);
  await expect(page.locator('html')).toHaveAttribute('data-language-ready', code);
  await expect(page.locator('html')).toHaveAttribute('dir', directionOf(code));
  await page.evaluate(() => document.fonts.ready);
}

type Box = { x: number; width: number };

// Waits for the page's running animations (a popover or notice coming in) and two frames, so the
// boxes measured are where things rest.
async function settled(page: Page): Promise<void> {
  await page.evaluate(async () => {
    await Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    );
    for (let frame = 0; frame < 2; frame += 1) await new Promise((done) => requestAnimationFrame(done));
  });
}

// The horizontal boxes of the dock's parts, rounded to tenths of a pixel.
function dockBoxes(page: Page): Promise<Record<string, Box>> {
  return page.evaluate(() => {
    const parts: Record<string, string> = {
      button: '.dock-voice-button',
      action: '.dock-voice-action',
      chevron: '.dock-chevron',
      controls: '.dock-controls',
    };
    const round = (value: number) => Math.round(value * 10) / 10;
    return Object.fromEntries(
      Object.entries(parts).map(([name, selector]) => {
        const box = document.querySelector(selector)!.getBoundingClientRect();
        return [name, { x: round(box.x), width: round(box.width) }];
      }),
    );
  });
}

test('the voice button and its neighbours keep their boxes in every state and language', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  test.setTimeout(120_000);
  scriptApplication(shell.fake, { deployment, services, store: { 'quavora-locale-v1': 'en' } });
  await page.goto('./e2e/pages/app-languages.html');
  await page.waitForFunction(() => 'languageSwitch' in window);
  await signIn(page, services.seed.email, services.seed.password);
  const button = page.locator('.dock-voice-button');
  await expect(button).toHaveAttribute('data-state', 'idle');

  const moved: string[] = [];
  const measured: Record<string, Record<string, Box>> = {};
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    for (const lang of LANGUAGES) {
      await useLanguage(page, lang);
      const table = localeTable(lang);
      let first: Record<string, Box> | undefined;
      for (const [name, enter, state, action] of STATES) {
        await enter(shell);
        const text = table[action]!;
        // The name says the current action, and only that action shows.
        await expect(button).toHaveAttribute('data-state', state);
        await expect(button).toHaveAttribute('aria-label', table['dock.actionAria']!.replace('{{action}}', text));
        await expect(button.locator('.dock-voice-action')).toHaveJSProperty('innerText', text);
        const boxes = await dockBoxes(page);
        measured[`${lang} ${width}×${height} ${name}`] = boxes;
        first ??= boxes;
        for (const [part, box] of Object.entries(boxes)) {
          const was = first[part]!;
          if (box.x !== was.x || box.width !== was.width)
            moved.push(
              `${lang} ${width}×${height} ${name}: ${part} x ${was.x}→${box.x}, width ${was.width}→${box.width}`,
            );
        }
      }
    }
  }
  await testInfo.attach('boxes', { body: JSON.stringify(measured, null, 1), contentType: 'application/json' });
  expect(moved, 'dock parts that moved between the states of a run').toEqual([]);
});

// The dock's popovers, each with the voice it needs selected first (the quality menu is offered
// for a voice of the library, the pitch popover for the pitch effect) and how it opens, giving its
// first item; Escape closes each.
const POPOVERS: { name: string; voice?: string; open(page: Page): Promise<Locator> }[] = [
  {
    name: 'audio menu',
    async open(page) {
      await dockButton(page, 'Audio settings').click();
      return page.getByRole('menu', { name: 'Audio settings' }).getByRole('menuitem').first();
    },
  },
  {
    name: 'audio submenu',
    async open(page) {
      await dockButton(page, 'Audio settings').click();
      await page.getByRole('menuitem', { name: /^Output/ }).click();
      return page.getByRole('menu', { name: 'Output' }).getByRole('menuitemradio').first();
    },
  },
  {
    name: 'quality menu',
    voice: 'aria',
    async open(page) {
      await dockButton(page, /^Voice quality/).click();
      return page.getByRole('menu', { name: 'Voice quality' }).getByRole('menuitemradio').first();
    },
  },
  {
    name: 'pitch popover',
    voice: 'fx_pitch',
    async open(page) {
      await dockButton(page, /^Pitch/).click();
      return page.getByRole('dialog', { name: 'Pitch' }).getByRole('slider');
    },
  },
  {
    name: 'soundboard popover',
    async open(page) {
      await dockButton(page, 'Sounds').click();
      return page.getByRole('dialog').locator('.sounds-pad').first();
    },
  },
];

for (const { name, voice, open } of POPOVERS) {
  test(`the ${name} keeps its place while the default-microphone notice comes and goes`, async ({
    page,
    shell,
    services,
    deployment,
  }) => {
    scriptApplication(shell.fake, { deployment, services });
    // The notice's timer on Playwright's clock, brought forward instead of waited for.
    await page.clock.install();
    await page.goto('./');
    await signIn(page, services.seed.email, services.seed.password);
    if (voice) await page.locator(`.vl-grid [data-voice-id="${voice}"] .vl-card-main`).click();
    const notice = page.locator('.notices .notice-info');
    const popovers = page.locator('.dock-popover');
    let run = 0;
    const startRun = () => runState(shell, { state: 'running', startedAt: (run += 1), defaultMicSwitched: true });
    // Opens the popover, waits until it rests, and returns its first item with that item's box.
    const opened = async () => {
      const first = await open(page);
      await expect(first).toBeVisible();
      await settled(page);
      return [first, await first.boundingBox()] as const;
    };
    const close = async () => {
      await page.keyboard.press('Escape');
      await expect(popovers).toHaveCount(0);
      await runState(shell, { state: 'idle' });
    };

    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      // Opened while the notice shows, it stays when the notice goes.
      await startRun();
      await expect(notice).toBeVisible();
      const [first, atOpening] = await opened();
      await page.clock.fastForward(DEFAULT_MIC_NOTICE_MS);
      await expect(notice).toHaveCount(0);
      await settled(page);
      expect(await first.boundingBox(), `its first item after the notice went at ${width}×${height}`).toEqual(
        atOpening,
      );
      await close();
      // Opened without it, it stays when the notice comes.
      const [again, before] = await opened();
      await startRun();
      await expect(notice).toBeVisible();
      await settled(page);
      expect(await again.boundingBox(), `its first item after the notice came at ${width}×${height}`).toEqual(before);
      await close();
    }
  });
}
