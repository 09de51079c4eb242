// The settings screen in the application, over the real bridge with a FakeShell backend and the
// product-service stand-ins: the main paths, and screenshots of every tab at both window sizes
// and right to left.
import type { Page, TestInfo } from '@playwright/test';
import type { FakeShell } from '../src/testing/fake-shell';
import { VIRTUAL_MIC_STATUS } from '../src/testing/virtual-mic';
import { localeTable, measuredEvents, scriptApplication, signIn, type ApplicationOptions } from './application';
import { expect, test } from './fixtures';

// Each test signs in first; the last one walks through every tab three times.
test.describe.configure({ timeout: 90_000 });

const DEVICES = [
  {
    id: 'alsa_input.usb-yeti',
    name: 'Blue Yeti Analog Stereo',
    maxInputChannels: 2,
    maxOutputChannels: 0,
    defaultSampleRate: 48000,
    isDefaultInput: true,
  },
  {
    id: 'alsa_output.pci-analog',
    name: 'Built-in Audio Analog Stereo',
    maxInputChannels: 0,
    maxOutputChannels: 2,
    defaultSampleRate: 48000,
    isDefaultOutput: true,
  },
];
const VIRTUAL_PAIR = [
  {
    id: 'Quavora_UID',
    name: 'Voice Changer Output',
    maxInputChannels: 0,
    maxOutputChannels: 2,
    defaultSampleRate: 48000,
  },
  { id: 'Quavora_2_UID', name: 'Quavora Mic', maxInputChannels: 2, maxOutputChannels: 0, defaultSampleRate: 48000 },
];
const STATUS = VIRTUAL_MIC_STATUS;
const KEY = '0b7d1f52-9c3e-4a61-8f2d-5e6a7b8c9d01';

// The application's backend with a virtual microphone that the Audio tab can install.
function script(fake: FakeShell, options: Omit<ApplicationOptions, 'devices'>) {
  let installed = false;
  scriptApplication(fake, { ...options, settings: { apiKey: KEY, settingsVersion: 2 } });
  fake
    .method('voiceTransformListAudioDevices', () => ({
      ok: true,
      devices: installed ? [...DEVICES, ...VIRTUAL_PAIR] : DEVICES,
    }))
    .method('getVirtualMicStatus', () =>
      installed ? { ...STATUS, installed: true, deviceName: 'Voice Changer Output' } : STATUS,
    )
    .method('installVirtualMic', () => ((installed = true), { ok: true, restartRequired: false }));
}

// Signs in and opens the settings from the sidebar.
async function openSettings(page: Page, email: string, password: string) {
  await page.goto('./');
  await signIn(page, email, password);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
}

async function shoot(page: Page, testInfo: TestInfo, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

test('installs the virtual microphone from the Audio tab and keeps the voice on it', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  script(shell.fake, { deployment, services });
  await openSettings(page, services.seed.email, services.seed.password);
  await expect(page.getByRole('tab', { name: 'Audio', selected: true })).toBeVisible();
  await shoot(page, testInfo, 'audio-1180x750');

  await page.getByRole('button', { name: 'Install' }).click();
  await expect(page.getByText('Quavora Mic is ready')).toBeVisible();
  await page.getByRole('button', { name: 'More options' }).click();
  await expect(page.getByRole('combobox', { name: 'Send your voice to' })).toHaveValue('Quavora_UID');
  // The measurement page takes what waited for it.
  await shell.emit('desktop-measurement', { type: 'ready' });
  await expect
    .poll(() =>
      measuredEvents(shell.fake)
        .filter(({ name }) => name.startsWith('virtual_mic_'))
        .map(({ name }) => name),
    )
    .toEqual(['virtual_mic_install_started', 'virtual_mic_install_completed']);
  await shoot(page, testInfo, 'audio-installed-1180x750');
  await page.setViewportSize({ width: 900, height: 550 });
  await shoot(page, testInfo, 'audio-installed-900x550');
});

test('shows the key masked, regenerates it and hands the new key to the local API', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  script(shell.fake, { deployment, services });
  await page.goto('./');
  await signIn(page, services.seed.email, services.seed.password);
  await page.getByRole('button', { name: new RegExp(services.seed.email) }).click();
  await page.getByRole('menuitem', { name: 'Account & plan' }).click();
  await expect(page.getByRole('tab', { name: 'Account', selected: true })).toBeVisible();
  await page.getByRole('tab', { name: 'Integrations' }).click();
  const key = page.getByTestId('api-key');
  await expect(key).toHaveText(`0b7d${'•'.repeat(12)}9d01`);
  await shoot(page, testInfo, 'integrations-1180x750');

  await page.getByRole('button', { name: 'Regenerate' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Regenerate' }).click();
  await expect(key).not.toHaveText(`0b7d${'•'.repeat(12)}9d01`);
  await expect.poll(() => shell.fake.methodCalls('applyApiSettings').length).toBeGreaterThan(1);
  const applied = shell.fake.methodCalls('applyApiSettings').at(-1) as { apiKey: string };
  expect(applied.apiKey).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await expect(key).toHaveText(`${applied.apiKey.slice(0, 4)}${'•'.repeat(12)}${applied.apiKey.slice(-4)}`);
});

test('every tab at both window sizes, and right to left', async ({ page, shell, services, deployment }, testInfo) => {
  // The shortcut keys as the previous run left them in the page's storage.
  const keys = JSON.stringify({ state: { keys: { monitorToggle: 'Control+Alt+KeyM' } }, version: 0 });
  script(shell.fake, { deployment, services, store: { 'quavora-shortcuts': keys } });
  await page.addInitScript((text) => localStorage.setItem('quavora-native-store:quavora-shortcuts', text), keys);
  await openSettings(page, services.seed.email, services.seed.password);
  const tabs = ['Audio', 'General', 'Shortcuts', 'Integrations', 'Account'];
  for (const [width, height] of [
    [1180, 750],
    [900, 550],
  ] as const) {
    await page.setViewportSize({ width, height });
    for (const name of tabs) {
      await page.getByRole('tab', { name }).click();
      await shoot(page, testInfo, `${name.toLowerCase()}-${width}x${height}`);
    }
  }
  await page.getByRole('tab', { name: 'Shortcuts' }).click();
  await expect(page.getByRole('button', { name: /^Turn on or off: Ctrl \+ Alt \+ M$/ })).toBeVisible();

  // Arabic: the interface mirrors.
  await page.getByRole('tab', { name: 'General' }).click();
  await page.getByRole('button', { name: /^Language:/ }).click();
  await page.getByRole('option', { name: 'العربية' }).click();
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await page.getByRole('button', { name: new RegExp(`^${localeTable('ar')['settings.language']}:`) }).click();
  await shoot(page, testInfo, 'general-rtl-900x550');
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1180, height: 750 });
  for (const index of [0, 2]) {
    await page.getByRole('tab').nth(index).click();
    await shoot(page, testInfo, `tab-${index}-rtl-1180x750`);
  }
});
