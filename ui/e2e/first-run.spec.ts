// A new user's first minutes on their test page, over the real bridge with a FakeShell backend
// and the product-service stand-ins behind the identity proxy and the browser sign-in: e-mail
// sign-up and sign-in, a wrong password, a provider sign-in and its cancellation, then onboarding
// to the library with Chromium's fake microphone playing a speech-like recording made here.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, TestInfo } from '@playwright/test';
import type { Deployment } from '../deploy/deployment';
import { CHROMIUM_LAUNCH } from '../playwright.config';
import { DEFAULT_SETTINGS } from '../src/lib/bridge/fallback';
import type { FakeShell } from '../src/testing/fake-shell';
import { VIRTUAL_MIC_STATUS } from '../src/testing/virtual-mic';
import { localeTable } from './application';
import { expect, test } from './fixtures';
import { BrowserSignIn, identityProxy } from './identity-shell';
import type { ProductServices } from './product-services';

// Three seconds of a voice-like sound, 48 kHz mono 16-bit: a 140 Hz buzz with harmonics whose
// loudness rises and falls four times a second, as syllables do.
function speechWav(): string {
  const rate = 48_000;
  const samples = rate * 3;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) {
    const t = i / rate;
    const syllable = Math.max(0, Math.sin(2 * Math.PI * 4 * t)) ** 2;
    const buzz = [1, 0.5, 0.33, 0.25].reduce(
      (sum, weight, k) => sum + weight * Math.sin(2 * Math.PI * 140 * (k + 1) * t),
      0,
    );
    data.writeInt16LE(Math.round(0.3 * syllable * buzz * 32767 * 0.5), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  const file = join(mkdtempSync(join(tmpdir(), 'quavora-speech-')), 'speech.wav');
  writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

// Chromium's first fake input is the one the backend lists as the default microphone.
const MICROPHONE = {
  id: 'alsa_input.fake',
  name: 'Fake Audio Input 1',
  maxInputChannels: 2,
  maxOutputChannels: 0,
  defaultSampleRate: 48000,
  isDefaultInput: true,
};
const SPEAKERS = {
  id: 'alsa_output.pci-analog',
  name: 'Built-in Audio Analog Stereo',
  maxInputChannels: 0,
  maxOutputChannels: 2,
  defaultSampleRate: 48000,
  isDefaultOutput: true,
};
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

const status = (state: string, message: string) => ({
  state,
  message,
  startedAt: state === 'running' ? Date.now() : null,
  updatedAt: Date.now(),
});

// The backend of a first run: settings before onboarding, the identity through the stand-ins,
// and the voice changer, samples and virtual microphone kept in memory.
function script(fake: FakeShell, deployment: Deployment, services: ProductServices) {
  let settings = { ...DEFAULT_SETTINGS, onboardingCompleted: false, settingsVersion: 2 };
  let installed = false;
  const downloaded = new Map<string, string>();
  const signIn = new BrowserSignIn(services);
  fake
    .command('native_store_snapshot', {})
    .command('native_save_store', null)
    .command('native_append_logs', null)
    .command('native_get_app_settings', () => settings)
    .command(
      'native_set_app_settings',
      (args: unknown) => (settings = { ...settings, ...(args as { partial: object }).partial }),
    )
    .command('set_tray_state', null)
    .command('set_tray_audio_controls', null)
    .command('set_tray_voices', null)
    .command('set_tray_visible', null)
    .command('autostart.is_enabled', false)
    .command('updater.check', null)
    .command('desktop_measurement_start', null)
    .command('desktop_measurement_send', null)
    .command('show_window_for_sign_in', null)
    .command('native_firebase_auth_fetch', identityProxy(deployment, services, []))
    .command('native_desktop_auth_start', signIn.start)
    .command('native_desktop_auth_cancel', signIn.cancel)
    .command('get_microphone_access_status', { status: 'granted' })
    .method('applyApiSettings', null)
    .method('setNativeAuthToken', null)
    .method('voiceTransformGetStatus', status('idle', 'Voice changer is stopped.'))
    .method('getSystemInfo', ['System: Linux 6.1 (x86_64)'])
    .method('voiceTransformGetRuntimeInfo', { ready: true, platformKey: 'linux-x86_64-cpu' })
    .method('getQuavoraEngineStatus', { phase: 'ready', message: 'Ready', variant: 'linux-x86_64-cpu' })
    .method('voiceTransformListAudioDevices', () => ({
      ok: true,
      devices: installed ? [MICROPHONE, SPEAKERS, ...VIRTUAL_PAIR] : [MICROPHONE, SPEAKERS],
    }))
    .method('voiceTransformSetLevels', { ok: true })
    .method('voiceTransformSetAudioDevices', { ok: true, requiresRestart: false })
    .method('voiceTransformSetVoice', { ok: true })
    .method('voiceTransformPrewarm', { ok: true, started: true })
    .method('voiceTransformStart', () => ({
      ok: true,
      status: status('running', 'Voice changer is running in Adaptive mode.'),
    }))
    .method('voiceTransformStop', () => ({ ok: true, status: status('idle', 'Voice changer is stopped.') }))
    // A downloaded sample is found on disk afterwards, as the backend's is.
    .method('checkVoiceModel', (payload: unknown) => {
      const refWav = downloaded.get((payload as { voiceId: string }).voiceId);
      return refWav ? { exists: true, checksumMatch: true, refWav } : { exists: false, checksumMatch: false };
    })
    .method('downloadVoiceModel', (payload: unknown) => {
      const { voiceId } = payload as { voiceId: string };
      const refWav = `/tmp/quavora-live-refs/${voiceId}.wav`;
      downloaded.set(voiceId, refWav);
      return { ok: true, refWav };
    })
    .method('voiceImagesCached', { images: {} })
    .method('getVirtualMicStatus', () =>
      installed ? { ...VIRTUAL_MIC_STATUS, installed: true, deviceName: 'Voice Changer Output' } : VIRTUAL_MIC_STATUS,
    )
    .method('installVirtualMic', () => ((installed = true), { ok: true, restartRequired: false }));
  return { signIn, settings: () => settings };
}

async function shoot(page: Page, testInfo: TestInfo, name: string) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
}

const events = (page: Page) =>
  page.evaluate(
    () => (window as unknown as { firstRunTest: { events: [string, Record<string, unknown>][] } }).firstRunTest.events,
  );

// Chromium's fake microphone plays the recording; capture needs no prompt. Those are launch
// options, so this file's workers launch a browser of their own.
test.use({
  sharedBrowser: false,
  launchOptions: {
    ...CHROMIUM_LAUNCH,
    args: [
      ...CHROMIUM_LAUNCH.args,
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-audio-capture=${speechWav()}`,
    ],
  },
});

test.describe('sign-in', () => {
  test('signs up by e-mail, is refused a wrong password, and signs in again', async ({
    page,
    shell,
    services,
    deployment,
  }, testInfo) => {
    script(shell.fake, deployment, services);
    await page.goto('./e2e/pages/first-run.html');
    await expect(page.getByRole('heading', { name: 'Change your voice in real time' })).toBeVisible();
    await shoot(page, testInfo, 'welcome');
    await page.getByRole('button', { name: 'Get started' }).click();
    await shoot(page, testInfo, 'sign-in');
    await page.getByRole('button', { name: 'Continue with email' }).click();
    await expect(page.getByRole('heading', { name: 'Create your account' })).toBeVisible();
    const email = `new-${Date.now()}@quavora.test`;
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('a-good-password');
    await shoot(page, testInfo, 'sign-up');
    await page.getByRole('button', { name: 'Create account' }).click();
    await expect(page.getByRole('heading', { name: 'Set up your microphone' })).toBeVisible();

    // Onboarding waits for the next sign-in; this user comes back.
    await page.evaluate(() => window.electron!.setAppSettings({ onboardingCompleted: true }));
    await page.reload();
    await expect(page.getByRole('heading', { name: 'Voice library' })).toBeVisible();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await expect(page.getByRole('heading', { name: 'Continue to Quavora Live' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Back' })).toHaveCount(0);
    await page.getByRole('button', { name: 'Continue with email' }).click();
    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill('not-the-password');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.getByRole('alert')).toHaveText('Incorrect email or password.');
    await shoot(page, testInfo, 'wrong-password');
    await page.getByLabel('Password').fill('a-good-password');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await expect(page.getByRole('heading', { name: 'Voice library' })).toBeVisible();

    const sent = (await events(page)).filter(([name]) => name.startsWith('sign_in') || name === 'screen_view');
    // Since the reload.
    expect(sent).toEqual([
      ['screen_view', { screen_name: 'sign_in' }],
      ['sign_in_started', { provider: 'email' }],
      ['sign_in_failed', { provider: 'email', error_code: 'auth/invalid-credential' }],
      ['sign_in_started', { provider: 'email' }],
    ]);
  });

  test('signs in through the browser with a provider, and cancels one the user left', async ({
    page,
    shell,
    services,
    deployment,
  }) => {
    const backend = script(shell.fake, deployment, services);
    await page.goto('./e2e/pages/first-run.html');
    await page.getByRole('button', { name: 'I already have an account' }).click();

    backend.signIn.hold = true;
    await page.getByRole('button', { name: 'Continue with Apple' }).click();
    await expect(page.getByRole('button', { name: 'Continue with Apple' })).toHaveAttribute('aria-busy', 'true');
    // No browser opened: the page says so, offers the address, and cancels on request.
    const address = `https://${deployment.productDomain}/live/sign-in?provider=apple&state=s-1`;
    await shell.emit('native-backend-event', {
      event: 'desktopSignInLink',
      payload: { url: address, browserOpened: false },
    });
    await expect(page.getByRole('alert')).toHaveText(
      "Your browser didn't open. Copy the sign-in link and open it in your browser.",
    );
    await expect(page.getByRole('textbox', { name: 'Sign-in link' })).toHaveValue(address);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('button', { name: 'Continue with Apple' })).toHaveAttribute('aria-busy', 'false');
    expect(shell.fake.callsOf('native_desktop_auth_cancel')).toHaveLength(1);

    await page.getByRole('button', { name: 'Continue with Apple' }).click();
    await page.getByRole('button', { name: 'Back' }).click();
    await expect(page.getByRole('button', { name: 'Get started' })).toBeVisible();
    expect(shell.fake.callsOf('native_desktop_auth_cancel')).toHaveLength(2);

    backend.signIn.hold = false;
    await page.getByRole('button', { name: 'I already have an account' }).click();
    await page.getByRole('button', { name: 'Continue with Brenmoor' }).click();
    await expect(page.getByRole('heading', { name: 'Set up your microphone' })).toBeVisible();
    expect(
      backend.signIn.requests.map(({ provider, reuseBrenmoorSession, authBrokerUrl, locale }) => [
        provider,
        reuseBrenmoorSession,
        authBrokerUrl,
        locale,
      ]),
    ).toEqual([
      ['apple', false, `https://${deployment.productDomain}/live/sign-in`, 'en'],
      ['apple', false, `https://${deployment.productDomain}/live/sign-in`, 'en'],
      ['google', true, `https://${deployment.productDomain}/live/sign-in`, 'en'],
    ]);
    expect((await events(page)).filter(([name]) => name.startsWith('sign_in'))).toEqual([
      ['sign_in_started', { provider: 'apple' }],
      ['sign_in_cancelled', { provider: 'apple' }],
      ['sign_in_started', { provider: 'apple' }],
      ['sign_in_started', { provider: 'brenmoor' }],
    ]);
  });
});

test.describe('onboarding', () => {
  test('takes a new user from the microphone to the library', async ({
    page,
    shell,
    services,
    deployment,
  }, testInfo) => {
    const backend = script(shell.fake, deployment, services);
    await page.goto('./e2e/pages/first-run.html');
    await page.getByRole('button', { name: 'I already have an account' }).click();
    await page.getByRole('button', { name: 'Continue with Google' }).click();

    await expect(page.getByRole('heading', { name: 'Set up your microphone' })).toBeVisible();
    await expect(page.getByLabel('Your microphone')).toHaveValue('alsa_input.fake');
    // The meter hears the recording through the browser's own capture.
    await expect(page.getByText('Good. Aim to stay mostly in green.')).toBeVisible({ timeout: 15_000 });
    await shoot(page, testInfo, 'step-2-microphone');
    await page.getByRole('button', { name: 'Continue' }).click();

    await expect(page.getByRole('heading', { name: 'Connect your apps' })).toBeVisible();
    await shoot(page, testInfo, 'step-3-connect-apps');
    await page.getByRole('button', { name: 'Install virtual microphone' }).click();
    await expect(page.getByText('Virtual microphone installed.')).toBeVisible();
    await expect(page.getByLabel('Output')).toHaveValue('Quavora_UID');
    await shoot(page, testInfo, 'step-3-installed');
    await page.getByRole('button', { name: 'Continue' }).click();

    await expect(page.getByRole('heading', { name: 'Try a voice' })).toBeVisible();
    const voices = page.locator('.onboarding-voice');
    await expect(voices).toHaveCount(3);
    await expect(voices.first()).toHaveAttribute('aria-pressed', 'true');
    await expect(page.getByLabel('Hear yourself (optional)')).toHaveValue('alsa_output.pci-analog');
    await shoot(page, testInfo, 'step-4-voice-test');
    await page.getByRole('button', { name: 'Start voice test' }).click();
    // The voice test prepares the engine and the voice first: slow on a busy machine.
    await expect(page.getByText('The voice changer is on. Speak to hear your new voice.')).toBeVisible({
      timeout: 15_000,
    });
    await shoot(page, testInfo, 'step-4-running');
    await page.getByRole('button', { name: 'Sounds good' }).click();

    await expect(page.getByRole('heading', { name: "You're ready to go" })).toBeVisible();
    await expect(page.locator('.onboarding-summary dd')).toHaveText(['Fake Audio Input 1', 'Quavora Mic', /.+/]);
    await shoot(page, testInfo, 'step-5-ready');
    await page.getByRole('button', { name: 'Open voice library' }).click();
    await expect(page.getByRole('heading', { name: 'Voice library' })).toBeVisible();

    expect(backend.settings().onboardingCompleted).toBe(true);
    const start = shell.fake.methodCalls('voiceTransformStart')[0] as Record<string, unknown>;
    expect(start).toMatchObject({ inputDevice: 'alsa_input.fake', outputDevice: 'Quavora_UID' });
    const names = (await events(page)).map(([name]) => name);
    for (const name of [
      'onboarding_started',
      'virtual_mic_install_completed',
      'audio_setup_completed',
      'onboarding_voice_test_completed',
      'onboarding_completed',
    ]) {
      expect(names).toContain(name);
    }
    expect(shell.fake.callsOf('capture_frontend_error')).toEqual([]);
  });
});

test('shows the first screens at both window sizes and right to left', async ({
  page,
  shell,
  services,
  deployment,
}, testInfo) => {
  script(shell.fake, deployment, services);
  await page.goto('./e2e/pages/first-run.html?lang=ar');
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await page.locator('.first-run-primary').click();
  await expect(page.getByRole('progressbar')).toBeVisible();
  for (const [width, height] of [
    [1180, 750],
    [900, 550],
  ] as const) {
    await page.setViewportSize({ width, height });
    await shoot(page, testInfo, `sign-in-ar-${width}x${height}`);
  }
  await page.locator('.sign-in-provider').last().click();
  await shoot(page, testInfo, 'sign-up-ar-900x550');
  await page.locator('.first-run-back').click();
  await page.locator('.sign-in-provider').nth(1).click();
  await expect(page.locator('.onboarding-panel')).toBeVisible();
  await shoot(page, testInfo, 'step-2-ar-900x550');
  for (const step of [3, 4, 5]) {
    await page.locator('.first-run-header-end button').click();
    await expect(page.getByRole('progressbar')).toHaveText(
      localeTable('ar')['customVoice.stepOf']!.replace('{{current}}', String(step)).replace('{{total}}', '5'),
    );
    await shoot(page, testInfo, `step-${step}-ar-900x550`);
  }
  await page.setViewportSize({ width: 1180, height: 750 });
  await shoot(page, testInfo, 'step-5-ar-1180x750');
});
