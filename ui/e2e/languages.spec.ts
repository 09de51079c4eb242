// Every screen that exists so far, in every language, at the smallest window, 900×550: a control
// whose text is wider or taller than its box (a translation too long for its button, tab, option,
// menu item or label) fails the test with the language, the screen, the control and its text, and
// the screen is saved as a screenshot; QUAVORA_LANGUAGE_SCREENSHOTS=1 saves every screen (a
// screenshot costs a fifth of the walk's time). Right-to-left languages are checked to lay out
// mirrored; in German, Arabic and Japanese the dock's tooltips are shown one by one and must stay in
// the window.
// Two pages, the languages test page and the application, each walked once: every screen, once
// reached, is looked at in every language in turn, switched as the settings' language list
// switches it; each page starts in a stored language, one of them right to left.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import type { Locator, Page, TestInfo } from '@playwright/test';
import { CHROMIUM_LAUNCH } from '../playwright.config';
import type { Deployment } from '../deploy/deployment';
import { directionOf } from '../src/lib/locale/languages';
import type { FakeShell } from '../src/testing/fake-shell';
import { denyMicrophone, scriptApplication, signIn } from './application';
import { expect, test } from './fixtures';
import type { ProductServices } from './product-services';

const TABLES = new URL('../src/lib/locale/tables/', import.meta.url);
const table = (code: string) =>
  JSON.parse(readFileSync(new URL(`${code}.json`, TABLES), 'utf8')) as Record<string, string>;
const LANGUAGES = readdirSync(TABLES)
  .filter((name) => name.endsWith('.json'))
  .map((name) => name.slice(0, -'.json'.length))
  .sort();
const SIZE = { width: 900, height: 550 };
// What holds a short text in a box of its own.
const CONTROLS = [
  'button',
  'a',
  'label',
  'select',
  'input',
  'h1',
  'h2',
  'h3',
  'th',
  'dt',
  'dd',
  '[role="tab"]',
  '[role="option"]',
  '[role="menuitem"]',
  '[role="switch"]',
  '[role="progressbar"]',
  '[role="status"]',
].join(', ');
const EVERY_SCREENSHOT = process.env['QUAVORA_LANGUAGE_SCREENSHOTS'] === '1';
const STARTUP_SCREENS = ['loading', 'offline', 'error', 'retrying', 'hardware', 'integrated', 'engine'] as const;
const KEYS = new Set(Object.keys(table('en')));
// Cyrillic and Greek come from the interface font's own subsets: a letter of each.
const SCRIPT_LETTERS: Readonly<Record<string, string>> = { ru: 'Ж', el: 'Ω' };

// The whole application's backend, the language stored; onboarding not yet done for the sign-in
// screen's first-run views, done for the application itself.
function script(fake: FakeShell, lang: string, deployment: Deployment, services: ProductServices, onboarded = false) {
  scriptApplication(fake, {
    deployment,
    services,
    store: {
      'quavora-locale-v1': lang,
      ...(onboarded
        ? {
            'quavora-soundboard': JSON.stringify({
              state: { boards: [{ id: 'kept', name: { x: 1 }, pads: 'none' }] },
              version: 0,
            }),
          }
        : {}),
    },
    settings: { onboardingCompleted: onboarded },
  });
  fake
    .method('voiceTransformSetAudioDevices', { ok: true, requiresRestart: false })
    .method('voiceTransformSetVoice', { ok: true })
    .method('voiceImagesCached', { images: {} })
    .method('downloadVoiceModel', (payload: unknown) => ({
      ok: true,
      refWav: `/tmp/quavora-live-refs/${(payload as { voiceId: string }).voiceId}.wav`,
    }));
}

// A request to the stand-ins as the seed account, answering the reply's JSON.
async function call(
  services: ProductServices,
  path: string,
  init: { method?: string; body?: unknown; type?: string; raw?: BodyInit } = {},
): Promise<Record<string, unknown>> {
  const response = await fetch(`${services.origin}${path}`, {
    method: init.method ?? 'POST',
    headers: { Authorization: services.seed.idToken, 'Content-Type': init.type ?? 'application/json' },
    body: init.raw ?? (init.body === undefined ? null : JSON.stringify(init.body)),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.json() as Promise<Record<string, unknown>>;
}

// A voice of the user's own on the stand-ins, so its menu and dialogs can be opened.
async function createOwnVoice(services: ProductServices): Promise<void> {
  const wav = new Uint8Array(new ArrayBuffer(44 + 6 * 16_000 * 2));
  const upload = await call(services, '/api/v1/realtime/custom-voices/uploads');
  const id = upload['uploadId'] as string;
  await call(services, `/api/v1/realtime/custom-voices/uploads/${id}/sample`, {
    method: 'PUT',
    type: 'audio/wav',
    raw: wav,
  });
  await call(services, `/api/v1/realtime/custom-voices/uploads/${id}/image`, {
    method: 'PUT',
    type: 'image/webp',
    raw: 'webp',
  });
  await call(services, '/api/v1/realtime/custom-voices', {
    body: {
      uploadId: id,
      name: 'Radio Me',
      sampleChecksum: createHash('sha256').update(wav).digest('hex'),
      durationMs: 6000,
      hasImage: true,
    },
  });
}

// A board of the user's own that sharing refuses for want of pictures: two catalog sounds and three
// own sounds without one, whose names (with blanks) the refusal lists. The account holds the starter
// board too, filled as the application fills it and first, so the walk's first board stays the
// starter whenever the account's boards arrive.
const OWN_BOARD = 'Party Mix';
const OWN_SOUNDS = ['Air Horn', 'Boing', 'Laser Beam'];
async function createOwnBoard(services: ProductServices): Promise<void> {
  const wav = new Uint8Array(new ArrayBuffer(44 + 16_000 * 2));
  const own: string[] = [];
  for (const name of OWN_SOUNDS) {
    const created = (
      await call(services, '/api/v1/realtime/sounds/mine', { body: { name, ext: 'wav', bytes: wav.length } })
    )['data'] as { id: string; uploadUrl: string; contentType: string };
    const upload = await fetch(services.storageAddress(created.uploadUrl), {
      method: 'PUT',
      headers: { 'Content-Type': created.contentType },
      body: wav,
    });
    expect(upload.ok, 'the own sound uploaded').toBe(true);
    await call(services, `/api/v1/realtime/sounds/mine/${created.id}/finish`, { body: { duration: 1 } });
    own.push(created.id);
  }
  const pad = (board: string, sound: string, index: number, name: string) => ({
    id: `pad_${board}-${index}`,
    sound,
    name,
    gainDb: 0,
    loop: false,
    mic: 'mix',
  });
  const board = (id: string, name: string | null, position: number, sounds: [string, string][]) =>
    call(services, `/api/v1/realtime/sounds/boards/${id}`, {
      method: 'PUT',
      body: {
        id,
        name,
        position,
        source: null,
        pads: Array.from({ length: 15 }, (_, index) => {
          const sound = sounds[index];
          return sound ? pad(id, sound[0], index, sound[1]) : null;
        }),
      },
    });
  await board('starter', null, 0, [
    ['airhorn', 'Air Horn'],
    ['applause', 'Applause'],
    ['drumroll', 'Drum Roll'],
    ['laser', 'Laser'],
    ['boing', 'Boing'],
    ['sad-trombone', 'Sad Trombone'],
  ]);
  await board('board_party-mix', OWN_BOARD, 1, [
    ['applause', 'Applause'],
    ['drumroll', 'Drum Roll'],
    ...own.map((id, index): [string, string] => [id, OWN_SOUNDS[index]!]),
  ]);
}

interface Screen {
  lang: string;
  dir: string;
  bodyDir: string;
  // The controls, and the texts inside them, whose content is wider or taller than their box
  // (clipped, cut off with an ellipsis, or spilling out), with their text.
  overflowing: [string, string][];
  // The names (shown in their own direction, dir="auto") whose lines do not line up as the text
  // around them does, with their text.
  misaligned: [string, string][];
  text: string;
}

// The screen as it stands in language `code`, in one round trip: the language switched from
// outside (e2e/pages/switchable-locale.tsx) until its texts are on the screen, its fonts loaded.
async function screenIn(page: Page, code: string): Promise<Screen> {
  return page.evaluate(
    async ({ controls, code }) => {
      const root = document.documentElement;
      await new Promise<void>((resolve) => {
        const done = () => {
          if (root.dataset['languageReady'] !== code) return;
          observer.disconnect();
          resolve();
        };
        const observer = new MutationObserver(done);
        observer.observe(root, { attributes: true, attributeFilter: ['data-language-ready'] });
        (window as unknown as { languageSwitch: { use(code: string): void } }).languageSwitch.use(code);
        done();
      });
      await document.fonts.ready;
      const inside = new Set<Element>();
      for (const control of document.querySelectorAll(controls)) {
        inside.add(control);
        for (const element of control.querySelectorAll('*')) inside.add(element);
      }
      for (const element of document.body.querySelectorAll('*')) {
        if (getComputedStyle(element).textOverflow === 'ellipsis') inside.add(element);
      }
      const overflowing = [...inside]
        .filter((element) => {
          const box = element as HTMLElement;
          if (!(box instanceof HTMLElement) || box instanceof HTMLImageElement || box instanceof SVGElement)
            return false;
          const { width, height } = box.getBoundingClientRect();
          // Text for screen readers only sits in a box a pixel wide, on purpose; text fields scroll.
          if (box.clientWidth === 0 || width <= 2 || height <= 2 || box.closest('[aria-hidden="true"]')) return false;
          if (box instanceof HTMLInputElement || box instanceof HTMLTextAreaElement || box instanceof HTMLSelectElement)
            return false;
          return box.scrollWidth > box.clientWidth + 1 || box.scrollHeight > box.clientHeight + 1;
        })
        .map(
          (element) =>
            [
              `${element.tagName.toLowerCase()}.${element.classList[0] ?? ''}`,
              (element.textContent || element.getAttribute('aria-label') || '').trim(),
            ] as [string, string],
        );
      // The side a box's lines keep to: "left", "right" or "center".
      const side = (element: Element) => {
        const { textAlign, direction } = getComputedStyle(element);
        const align = textAlign === 'justify' ? 'start' : textAlign;
        if (align === 'start' || align === 'end')
          return (align === 'start') === (direction === 'rtl') ? 'right' : 'left';
        return align;
      };
      const misaligned = [...document.querySelectorAll("[dir='auto']:not(input, textarea)")]
        .filter((name) => name.parentElement && name.getBoundingClientRect().width > 2)
        .filter((name) => side(name) !== side(name.parentElement!))
        .map(
          (name) =>
            [`${name.tagName.toLowerCase()}.${name.classList[0] ?? ''}`, (name.textContent ?? '').trim()] as [
              string,
              string,
            ],
        );
      return {
        lang: root.lang,
        dir: root.dir,
        bodyDir: document.body.dir,
        overflowing,
        misaligned,
        text: document.body.innerText,
      };
    },
    { controls: CONTROLS, code },
  );
}

// Texts that never reached the screen translated: a placeholder left as written, or a key.
function untranslated(text: string): string[] {
  const placeholders = text.match(/\{\{\w+\}\}/g) ?? [];
  const keys = (text.match(/\b[a-z][A-Za-z]*\.[a-z][A-Za-z0-9]*\b/g) ?? []).filter((word) => KEYS.has(word));
  return [...placeholders, ...keys];
}

const PIECES = new Map(
  LANGUAGES.map((lang) => [
    lang,
    // The pieces of the language's texts between placeholders: what the tables put on screen.
    Object.values(table(lang))
      .flatMap((text) => text.split(/\{\{\w+\}\}/))
      .map((piece) => piece.trim())
      .filter((piece) => piece.length >= 4),
  ]),
);

class Walk {
  found: string[] = [];
  shots = 0;
  lang = 'en';

  constructor(
    private readonly page: Page,
    private readonly testInfo: TestInfo,
  ) {}

  // Whether a text comes from the language's table; names from the backend or the catalog (a
  // voice, a sound, a device) may be cut off with an ellipsis by design.
  private translated(text: string): boolean {
    return PIECES.get(this.lang)!.some((piece) => text.includes(piece));
  }

  // Switches the language, and checks that the page took its direction.
  async use(lang: string): Promise<Screen> {
    const screen = await screenIn(this.page, lang);
    this.lang = lang;
    expect([screen.lang, screen.dir, screen.bodyDir], `the page in ${lang}`).toEqual([
      lang,
      directionOf(lang),
      directionOf(lang),
    ]);
    return screen;
  }

  // The screen as it stands, in every language in turn (`each` checks more in each), then in
  // English again, the language the walk finds its way in.
  async everyLanguage(name: string, each?: (lang: string) => Promise<void>) {
    for (const lang of LANGUAGES) {
      await this.look(name, await this.use(lang));
      await each?.(lang);
    }
    await this.use('en');
  }

  // Checks the screen as it is (scrolled out of view too) and saves what the window shows when
  // something was found on it, or when every screen is asked for.
  async look(name: string, screen: Screen) {
    const { page, lang } = this;
    const before = this.found.length;
    for (const [control, text] of screen.overflowing)
      if (this.translated(text)) this.found.push(`${lang} ${name}: ${control} “${text}”`);
    for (const text of untranslated(screen.text)) this.found.push(`${lang} ${name}: untranslated ${text}`);
    for (const [control, text] of screen.misaligned)
      this.found.push(`${lang} ${name}: ${control} “${text}” does not line up with the text around it`);
    this.shots += 1;
    if (this.found.length === before && !EVERY_SCREENSHOT) return;
    // The screen's top, where a click may have scrolled it.
    await page.evaluate(() => {
      for (const element of document.querySelectorAll('#root *')) if (element.scrollTop > 0) element.scrollTop = 0;
    });
    const file = `${String(this.shots).padStart(3, '0')}-${name}-${lang}`;
    await page.screenshot({ path: this.testInfo.outputPath(`${file}.png`), animations: 'disabled', caret: 'hide' });
  }

  async show(screen: string, ready: Locator) {
    await this.page.evaluate(
      (name) => (window as unknown as { languagesTest: { show(screen: string): void } }).languagesTest.show(name),
      screen,
    );
    await expect(ready).toBeVisible();
  }
}

// The dock's tooltips (drawn by the style sheet, opening above their control), each shown by
// hovering it: the places where they leave the window. Checked in the languages with the longest
// and the tallest texts, and right to left.
const TOOLTIP_LANGUAGES = new Set(['de', 'ar', 'ja']);
async function tooltipsOutside(page: Page): Promise<string[]> {
  const found: string[] = [];
  for (const control of await page.locator('.dock [data-tip]').all()) {
    if (!(await control.isVisible())) continue;
    await control.hover();
    const tip = () =>
      control.evaluate((element) => {
        const style = getComputedStyle(element, '::after');
        const host = element.getBoundingClientRect();
        const width = Number.parseFloat(style.width);
        const height = Number.parseFloat(style.height);
        const bottom = host.bottom - Number.parseFloat(style.bottom);
        const left =
          style.left === 'auto'
            ? host.right - Number.parseFloat(style.right) - width
            : host.left + Number.parseFloat(style.left);
        const inside =
          left >= 0 && left + width <= window.innerWidth && bottom - height >= 0 && bottom <= window.innerHeight;
        return {
          shown: style.display !== 'none' && style.opacity === '1',
          inside,
          text: element.getAttribute('data-tip') ?? '',
        };
      });
    await expect
      .poll(
        async () =>
          (await tip()).shown ||
          (await control.evaluate((element) => getComputedStyle(element, '::after').display)) === 'none',
      )
      .toBe(true);
    const { shown, inside, text } = await tip();
    if (shown && !inside) found.push(`tooltip “${text}”`);
  }
  await page.mouse.move(0, 0);
  return found;
}

// In a right-to-left language the first of a row of controls sits at the row's right.
async function expectMirrored(first: Locator, second: Locator, rtl: boolean) {
  const [a, b] = [(await first.boundingBox())!, (await second.boundingBox())!];
  expect(rtl ? a.x > b.x : a.x < b.x, 'the row runs in the language’s direction').toBe(true);
}

// Chromium's fake microphone, so the microphone step has a level to show; capture needs no prompt.
test.use({
  viewport: SIZE,
  screenshot: 'off',
  launchOptions: {
    ...CHROMIUM_LAUNCH,
    args: [...CHROMIUM_LAUNCH.args, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
  },
});

// The test pages' screens and the application's are two tests, which two workers share; each takes
// about a minute on two cores, and the limit only ends a walk that hangs.
test.describe.configure({ mode: 'parallel', timeout: 600_000 });

// The language the page starts in, stored by the previous run, then every screen in every language.
async function start(page: Page, path: string, lang: string) {
  // The page's timers on Playwright's clock, which runs on with real time: the microphone poll
  // at the end is brought forward.
  await page.clock.install();
  await page.addInitScript((code) => localStorage.setItem('quavora-native-store:quavora-locale-v1', code), lang);
  await page.goto(path);
  await expect(page.locator('html')).toHaveAttribute('lang', lang);
  await expect(page.locator('html')).toHaveAttribute('dir', directionOf(lang));
  await expect(page.locator('body')).toHaveAttribute('dir', directionOf(lang));
  await page.waitForFunction(() => 'languageSwitch' in window);
}

test('the screens of the test page in every language at 900×550', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  const texts = table('en');
  script(shell.fake, 'ar', deployment, services);
  await createOwnVoice(services);
  await start(page, `./e2e/pages/languages.html#token=${encodeURIComponent(services.seed.idToken)}`, 'ar');
  await page.waitForFunction(() => 'languagesTest' in window);
  const walk = new Walk(page, testInfo);
  await walk.use('en');
  const screen = page.locator('.languages-test-screen > *').first();

  for (const name of STARTUP_SCREENS) {
    await walk.show(name, screen);
    await walk.everyLanguage(`startup-${name}`);
  }

  // Sign-in: the welcome view, the accounts, the e-mail form both ways.
  await walk.show('sign-in', page.locator('.sign-in-welcome'));
  await walk.everyLanguage('sign-in-welcome');
  await page.locator('.first-run-primary').click();
  await expect(page.locator('.sign-in-providers')).toBeVisible();
  const back = page.locator('.first-run-back');
  const progress = page.getByRole('progressbar');
  await walk.everyLanguage('sign-in-accounts', (lang) => expectMirrored(back, progress, directionOf(lang) === 'rtl'));
  await page.locator('.sign-in-provider').last().click();
  await expect(page.locator('.sign-in-form')).toBeVisible();
  await walk.everyLanguage('sign-in-email-sign-up');
  await page.locator('.sign-in-switch').click();
  await walk.everyLanguage('sign-in-email-sign-in');

  // Onboarding, step by step.
  await walk.show('onboarding', page.locator('.onboarding-panel'));
  for (const step of [2, 3, 4, 5]) {
    await walk.everyLanguage(`onboarding-step-${step}`, (lang) =>
      expect(progress).toHaveText(
        table(lang)['customVoice.stepOf']!.replace('{{current}}', String(step)).replace('{{total}}', '5'),
      ),
    );
    if (step < 5) await page.locator('.first-run-header-end button').click();
  }

  // Settings: every tab, and the language list open.
  const tabs = page.getByRole('tab');
  await walk.show('settings', tabs.first());
  for (let index = 0; index < (await tabs.count()); index += 1) {
    await tabs.nth(index).click();
    await expect(tabs.nth(index)).toHaveAttribute('aria-selected', 'true');
    // Folded options shown too.
    for (const expander of await page.locator('.settings-expander[aria-expanded="false"]').all())
      await expander.click();
    await walk.everyLanguage(`settings-tab-${index + 1}`, (lang) =>
      expectMirrored(tabs.nth(0), tabs.nth(1), directionOf(lang) === 'rtl'),
    );
  }
  // The confirmation of a new API key.
  await tabs.nth(3).click();
  await page.locator('.settings-button', { hasText: texts['common.regenerate'] }).click();
  await expect(page.getByRole('alertdialog')).toBeVisible();
  await walk.everyLanguage('settings-regenerate-key');
  await page.keyboard.press('Escape');
  await expect(page.getByRole('alertdialog')).toHaveCount(0);
  await tabs.nth(1).click();
  await page.locator('button[aria-haspopup="listbox"]').click();
  await expect(page.getByRole('listbox')).toBeVisible();
  await walk.everyLanguage('settings-languages');
  await page.keyboard.press('Escape');

  // The voice library: its tabs, the dialogs the menus of an own and a community voice open
  // (the menus themselves are the shell's), and the creation dialog.
  await walk.show('library', page.locator('.vl-grid [data-voice-id]').first());
  await walk.everyLanguage('library');
  const libraryTabs = page.locator('.vl-tabs').getByRole('tab');
  for (let index = 1; index < (await libraryTabs.count()); index += 1) {
    await libraryTabs.nth(index).click();
    await expect(libraryTabs.nth(index)).toHaveAttribute('aria-selected', 'true');
    await walk.everyLanguage(`library-tab-${index + 1}`);
  }
  const dialog = page.locator('[role="dialog"], [role="alertdialog"]');
  // The user's own voice: each dialog its menu opens.
  await libraryTabs.filter({ hasText: texts['customVoice.title'] }).click();
  const own = page.locator('.vl-grid .vl-card-menu').first();
  await own.click();
  const choices = (await shell.fake.menu()).entries.flatMap((entry) =>
    'id' in entry && entry.enabled !== false ? [entry.id] : [],
  );
  shell.fake.openMenu?.dismiss();
  for (const [entry, id] of choices.entries()) {
    await own.click();
    (await shell.fake.menu()).choose(id);
    await expect(dialog).toBeVisible();
    await walk.everyLanguage(`library-own-dialog-${entry + 1}`);
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
  }
  // A community voice: the report dialog of its menu.
  await libraryTabs.filter({ hasText: texts['voice.community'] }).click();
  await page.locator('.vl-community .vl-card-menu').first().click();
  (await shell.fake.menu()).choose('report');
  await expect(dialog).toBeVisible();
  await walk.everyLanguage('library-community-report');
  await page.keyboard.press('Escape');
  await libraryTabs.first().click();
  await page.locator('.vl-create').click();
  await expect(dialog).toBeVisible();
  await walk.everyLanguage('library-create-voice');

  expect(walk.found, 'texts that do not fit or were left untranslated').toEqual([]);
});

// The application itself: the frame's sidebar and dock with its menus, the account menu, the
// soundboard's views, and the notices.
test('the screens of the application in every language at 900×550', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  const texts = table('en');
  script(shell.fake, 'ja', deployment, services, true);
  await createOwnVoice(services);
  await createOwnBoard(services);
  await start(page, './e2e/pages/app-languages.html', 'ja');
  const walk = new Walk(page, testInfo);
  await walk.use('en');
  await signIn(page, services.seed.email, services.seed.password, texts);
  await expect(page.locator('.vl-grid [data-voice-id]').first()).toBeVisible();
  await walk.everyLanguage('shell-library', (lang) =>
    expectMirrored(page.locator('.sidebar'), page.getByRole('main'), directionOf(lang) === 'rtl'),
  );
  const sidebar = page.locator('.sidebar-nav button');
  for (let index = 2; index < (await sidebar.count()); index += 1) {
    await sidebar.nth(index).click();
    await expect(sidebar.nth(index)).toHaveAttribute('aria-current', 'page');
    await walk.everyLanguage(`shell-route-${index + 1}`);
  }
  // The soundboard's other views: its tabs, the starter board and a pad's editor.
  await sidebar.filter({ hasText: texts['nav.sounds'] }).click();
  const soundTabs = page.locator('.sb-tabs').getByRole('tab');
  for (const index of [1, 2]) {
    await soundTabs.nth(index).click();
    await expect(page.locator('.sb-tile-own')).toBeVisible();
    await walk.everyLanguage(`sounds-tab-${index + 1}`);
  }
  const dialog = page.locator('[role="dialog"], [role="alertdialog"]');
  await soundTabs.first().click();
  await page.locator('.sb-board-card-open').first().click();
  await expect(page.locator('.sb-pad:not(.sb-pad-empty)').first()).toBeVisible();
  await walk.everyLanguage('sounds-board');
  await page.locator('.sb-pad-menu').first().click();
  await expect(dialog).toBeVisible();
  await walk.everyLanguage('sounds-pad-editor');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  // Sharing a board of the user's own refused: the own sounds that want a picture, listed.
  await soundTabs.first().click();
  await page.locator('.sb-board-card-open', { hasText: OWN_BOARD }).click();
  await page.locator('.sb-board-header').getByRole('button', { name: texts['community.publish'], exact: true }).click();
  await expect(dialog.locator('.sb-requirements')).toContainText(OWN_SOUNDS.at(-1)!);
  await walk.everyLanguage('sounds-share-refused');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  const setAside = page.locator('.sb-notice-actions');
  await expect(setAside).toBeVisible();
  for (const lang of LANGUAGES) {
    await walk.use(lang);
    await setAside.locator('.chip-danger').click();
    await expect(dialog).toBeVisible();
    await walk.look('sounds-set-aside-delete', await walk.use(lang));
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
  }
  await walk.use('en');
  await setAside.locator('.chip').first().click();
  await expect(setAside).toContainText(texts['soundboard.setAsideUnread']!);
  await walk.everyLanguage('sounds-set-aside-unread');

  await sidebar.first().click();
  const menu = page.getByRole('menu');
  await page.locator('.dock-chevron').click();
  await expect(menu).toBeVisible();
  await walk.everyLanguage('shell-audio-menu');
  await menu.locator('[aria-haspopup="menu"]').first().click();
  await expect(menu).toHaveCount(2);
  await walk.everyLanguage('shell-audio-submenu');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  // A voice: the first card is an effect, which has no quality menu.
  await page.locator('.vl-grid [data-voice-id="aria"] .vl-card-main').click();
  await page.locator('.dock-menu-button').first().click();
  await expect(menu).toBeVisible();
  await walk.everyLanguage('shell-quality-menu');
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await page.locator('.account-button').click();
  await expect(page.locator('.account-menu')).toBeVisible();
  await walk.everyLanguage('shell-account-menu');
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  for (const lang of TOOLTIP_LANGUAGES) {
    await walk.use(lang);
    for (const place of await tooltipsOutside(page)) walk.found.push(`${lang} shell-dock: ${place} leaves the window`);
  }
  await walk.use('en');
  await page.locator('.dock-sounds-button').click();
  await expect(page.getByRole('dialog')).toBeVisible();
  await walk.everyLanguage('shell-sounds-popover');
  await page.keyboard.press('Escape');
  const engineFailure = {
    phase: 'error',
    errorCode: 'insufficient_disk_space',
    requiredBytes: 4_500_000_000,
    availableBytes: 1_200_000_000,
    retryable: true,
    updatedAt: 5,
  };
  await shell.emit('native-backend-event', {
    event: 'voiceTransformStatus',
    payload: {
      state: 'error',
      message: 'No microphone is connected. Connect a microphone, then try again.',
      startedAt: null,
      updatedAt: 9,
    },
  });
  await expect(page.getByText(texts['voiceError.noMicrophone']!)).toBeVisible();
  await walk.everyLanguage('shell-run-error');
  // A failed engine preparation stands for the failed start too: one notice, above the dock.
  await shell.emit('native-backend-event', { event: 'quavoraEngineStatus', payload: engineFailure });
  await expect(page.locator('.notices [role="alert"]')).toHaveCount(1);
  await expect(page.getByText(texts['voiceError.noMicrophone']!)).toHaveCount(0);
  await walk.everyLanguage('shell-notices');
  await denyMicrophone(page, shell.fake);
  await expect(page.getByText(texts['app.micDeniedTitle']!)).toBeVisible();
  await walk.everyLanguage('shell-microphone-denied');

  for (const [lang, letter] of Object.entries(SCRIPT_LETTERS)) {
    await walk.use(lang);
    const covered = await page.evaluate((code) => {
      const inRange = (range: string) => {
        const [from, to = from] = range
          .trim()
          .replace(/^U\+/i, '')
          .split('-')
          .map((hex) => parseInt(hex, 16));
        return code >= from! && code <= to!;
      };
      return [...document.fonts].some(
        (face) => face.status === 'loaded' && /Inter/.test(face.family) && face.unicodeRange.split(',').some(inRange),
      );
    }, letter.codePointAt(0)!);
    expect(covered, `the interface font's subset with “${letter}” loaded in ${lang}`).toBe(true);
  }
  expect(walk.found, 'texts that do not fit or were left untranslated').toEqual([]);
});
