// The backend the whole application talks to in the end-to-end tests: a FakeShell that answers
// what the bridge, the identity, the main view and its services ask, with the identity service's
// requests carried to the product-service stand-ins; and signing in through the page.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Page } from '@playwright/test';
import type { Deployment } from '../deploy/deployment';
import { DEFAULT_SETTINGS } from '../src/lib/bridge/fallback';
import type { AppSettings } from '../src/lib/bridge/types';
import type { FakeShell } from '../src/testing/fake-shell';
import { VIRTUAL_MIC_STATUS } from '../src/testing/virtual-mic';
import { expect } from './fixtures';
import { identityProxy } from './identity-shell';
import type { ProductServices } from './product-services';

export const DEVICES = [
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
  {
    id: 'bluez_output.headphones',
    name: 'WH-1000 Headphones',
    maxInputChannels: 0,
    maxOutputChannels: 2,
    defaultSampleRate: 48000,
  },
];

// A locale table of the pages, by language.
export function localeTable(language: string): Record<string, string> {
  return JSON.parse(
    readFileSync(fileURLToPath(new URL(`../src/lib/locale/tables/${language}.json`, import.meta.url)), 'utf8'),
  ) as Record<string, string>;
}

// The main view's microphone-permission poll (MIC_POLL_MS, src/app/main-view/use-start-up.ts). A
// test whose page runs on Playwright's clock (`page.clock.install()` before the page loads) brings
// the next poll forward instead of waiting for it: `denyMicrophone`.
export const MICROPHONE_POLL_MS = 5_000;

export const IDLE = { state: 'idle', message: 'Voice changer is stopped.', startedAt: null, updatedAt: 1 };

export interface ApplicationOptions {
  deployment: Deployment;
  services: ProductServices;
  settings?: Partial<AppSettings>;
  // The settings store's keys as the backend holds them.
  store?: Record<string, string>;
  devices?: unknown[];
  microphone?: string;
  proxied?: string[];
}

// Scripts every command and backend method the application uses; tests replace single ones
// afterwards. Settings writes are kept, so a reload reads them back.
export function scriptApplication(fake: FakeShell, options: ApplicationOptions) {
  const { deployment, services, store = {}, devices = DEVICES, microphone = 'granted' } = options;
  let settings: AppSettings = {
    ...DEFAULT_SETTINGS,
    onboardingCompleted: true,
    apiKey: '0b7d1f52-9c3e-4a61-8f2d-5e6a7b8c9d01',
    ...options.settings,
  };
  const stored = { ...store };
  fake
    .command('native_store_snapshot', () => stored)
    .command('native_save_store', (args: unknown) => {
      const { key, value } = args as { key: string; value: string };
      stored[key] = value;
      return null;
    })
    .command('native_get_app_settings', () => settings)
    .command(
      'native_set_app_settings',
      (args: unknown) => (settings = { ...settings, ...(args as { partial: object }).partial }),
    )
    .command('native_append_logs', null)
    .command('set_tray_state', null)
    .command('set_tray_audio_controls', null)
    .command('set_tray_voices', null)
    .command('set_tray_visible', null)
    .command('autostart.is_enabled', false)
    .command('window.set_close_guard', null)
    .command('window.answer_close', null)
    // The first automatic update check comes 10 s after start: on a loaded machine a test lasts that long.
    .command('updater.check', null)
    .command('desktop_measurement_start', null)
    .command('desktop_measurement_send', null)
    .command('get_gpu_support', {
      status: 'supported',
      reason: 'cpu_only',
      vendor: 'cpu',
      dedicatedMemoryMb: null,
      model: '',
    })
    .command('set_hardware_context', null)
    .command('native_firebase_auth_fetch', identityProxy(deployment, services, options.proxied ?? []))
    .command('get_microphone_access_status', () => ({ status: microphone }))
    .command('key_listener_status', { available: true, canRequest: false, restartNeeded: false, error: null })
    .command('set_key_shortcut', null)
    .command('request_key_listener_access', true)
    .command('open_external_url', null)
    .command('capture_frontend_error', null)
    .method('applyApiSettings', null)
    .method('setNativeAuthToken', null)
    .method('voiceTransformGetStatus', IDLE)
    .method('getSystemInfo', ['System: Linux 6.1 (x86_64)'])
    .method('voiceTransformGetRuntimeInfo', { ready: true, platformKey: 'linux-x86_64-cpu' })
    .method('getQuavoraEngineStatus', { phase: 'ready', variant: 'linux-x86_64-cpu', message: 'Ready' })
    .method('prepareQuavoraEngine', { phase: 'ready', variant: 'linux-x86_64-cpu', message: 'Ready' })
    .method('voiceTransformListAudioDevices', () => ({ ok: true, devices }))
    .method('voiceTransformSetLevels', { ok: true })
    .method('voiceTransformPrewarm', { ok: true })
    .method('getVirtualMicStatus', VIRTUAL_MIC_STATUS)
    .method('soundboardRequest', (payload: unknown) =>
      (payload as { path: string }).path === '/product/sounds' ? { ok: true, playing: [] } : { ok: true },
    )
    .method('soundboardOpenOutput', { ok: true })
    .method('soundboardPreviewOutput', { ok: true })
    .method('checkVoiceModel', (payload: unknown) => ({
      exists: true,
      checksumMatch: true,
      refWav: `/tmp/quavora-live-refs/1/${(payload as { voiceId: string }).voiceId}.wav`,
    }));
  return { stored, settings: () => settings };
}

// Signs in with e-mail through the sign-in screen (opening its e-mail form unless it is open) and
// waits for the frame; `table` is the interface language's locale table.
export async function signIn(
  page: Page,
  email: string,
  password: string,
  table: Record<string, string> = localeTable('en'),
): Promise<void> {
  const form = page.locator('form');
  const emailButton = page.getByRole('button', { name: table['auth.continueWithEmail'] });
  await expect(form.or(emailButton)).toBeVisible();
  if ((await form.count()) === 0) await emailButton.click();
  await form.getByLabel(table['auth.email']!).fill(email);
  await form.getByLabel(table['auth.password']!).fill(password);
  await form.getByRole('button', { name: table['auth.emailSignIn'], exact: true }).click();
  await expect(page.getByRole('contentinfo')).toBeVisible();
}

// The system denies the microphone from now on, and the page's clock reaches its next poll.
export async function denyMicrophone(page: Page, fake: FakeShell): Promise<void> {
  fake.command('get_microphone_access_status', { status: 'denied' });
  await page.clock.fastForward(MICROPHONE_POLL_MS);
}

// The analytics events the page handed to the measurement page, in order (after it said "ready").
export function measuredEvents(fake: FakeShell): { name: string; params: Record<string, unknown> }[] {
  const messages = fake.callsOf('desktop_measurement_send').flatMap((args) => {
    const message = (args as { message: unknown }).message;
    return Array.isArray(message) ? message : [message];
  }) as { type: string; name?: string; params?: Record<string, unknown> }[];
  return messages
    .filter((message) => message.type === 'event')
    .map(({ name, params }) => ({ name: name!, params: params ?? {} }));
}
