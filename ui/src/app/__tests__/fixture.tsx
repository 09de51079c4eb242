// The whole application over the real bridge and a FakeShell (fake timers), with an identity
// whose authentication state the test reports, recorded analytics, and page stores of its own.
import { act, render } from '@testing-library/react';
import type { User } from 'firebase/auth';
import { afterEach, vi } from 'vitest';
import { SETTINGS, settle, setUp } from '../../lib/bridge/__tests__/harness';
import { STORE_PREFIX } from '../../lib/bridge/store';
import type { AppSettings } from '../../lib/bridge/types';
import { I18nProvider } from '../../lib/locale/provider';
import type { Platform } from '../../lib/platform/platform';
import { createAccountStore } from '../../services/api/account-store';
import type { VoiceEntry } from '../../services/api/library';
import { createDevOverridesStore } from '../../services/dev-overrides/overrides';
import { createAccount } from '../../services/identity/account';
import { IDENTITY_CONFIG } from '../../services/identity/config';
import { AccountProvider } from '../../services/identity/provider';
import { createAppShortcutsStore } from '../../services/shortcuts/app-shortcuts';
import { createShortcutRegistry } from '../../services/shortcuts/registry';
import { DEVICES, IDLE } from '../../services/voice-changer/__tests__/fixture';
import { VIRTUAL_MIC_STATUS } from '../../testing/virtual-mic';
import { pageCompletion } from '../../features/onboarding/completion';
import { App } from '../App';
import { startUpPageOnce } from '../main-view/use-start-up';

export { settle };

export const LIBRARY: VoiceEntry[] = [
  { id: 'aria', name: 'Aria', realtime_sample_checksum: 'a'.repeat(64) },
  {
    id: 'fx_pitch',
    name: 'Pitch',
    effect: { id: 'pitch', preset: { name: 'Pitch', chain: [{ type: 'pitch', semitones: 0 }] } },
  },
  { id: 'fx_robot', name: 'Robot', effect: { id: 'robot', preset: { name: 'Robot', chain: [{ type: 'robot' }] } } },
];

export const USER = {
  uid: 'uid-1',
  email: 'ada@example.com',
  displayName: 'Ada Lovelace',
  photoURL: null,
} as unknown as User;
export const DEVELOPER = { ...USER, uid: 'uid-dev', email: 'dev@quavora.app' } as unknown as User;

export interface AppMount {
  settings?: Partial<AppSettings>;
  // The store mirror's keys before the page starts.
  store?: Record<string, string>;
  methods?: Record<string, unknown>;
  commands?: Record<string, unknown>;
  platform?: Platform;
}

// Each test mounts the whole application; on a loaded machine that takes longer than the
// default limit.
vi.setConfig({ testTimeout: 30_000 });

// The application of the running test, taken down after it.
let mounted: { tearDown(): Promise<void> } | undefined;
afterEach(async () => {
  await mounted?.tearDown();
  mounted = undefined;
});

export async function mountApp({
  settings = {},
  store = {},
  methods = {},
  commands = {},
  platform = 'linux',
}: AppMount = {}) {
  const ctx = setUp();
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('{}')),
  );
  Object.assign(startUpPageOnce, { userLine: '', micDeniedShown: false });
  pageCompletion.sent = false;
  for (const [key, value] of Object.entries(store)) localStorage.setItem(STORE_PREFIX + key, value);
  let stored: AppSettings = { ...SETTINGS, ...settings };
  ctx.shell
    .command('native_get_app_settings', () => stored)
    .command(
      'native_set_app_settings',
      (args: unknown) => (stored = { ...stored, ...(args as { partial: Partial<AppSettings> }).partial }),
    )
    .command('native_append_logs', null)
    .command('get_microphone_access_status', { status: 'granted' })
    .command('native_export_logs', true)
    .command('dialog.save', '/tmp/quavora-logs.txt')
    .command('open_external_url', null);
  for (const [name, reply] of Object.entries(commands)) ctx.shell.command(name, reply);
  const replies: Record<string, unknown> = {
    voiceTransformGetStatus: IDLE,
    getSystemInfo: [],
    voiceTransformGetRuntimeInfo: { ready: false, platformKey: 'linux-x86_64-cpu' },
    getQuavoraEngineStatus: { phase: 'ready' },
    prepareQuavoraEngine: { phase: 'ready' },
    voiceTransformListAudioDevices: { ok: true, devices: DEVICES },
    voiceTransformSetLevels: { ok: true },
    voiceTransformStart: { ok: true, status: { ...IDLE, state: 'running', startedAt: 1 } },
    voiceTransformStop: { ok: true, status: IDLE },
    getVirtualMicStatus: VIRTUAL_MIC_STATUS,
    checkVoiceModel: (payload: unknown) => ({
      exists: true,
      checksumMatch: true,
      refWav: `/refs/${(payload as { voiceId: string }).voiceId}.wav`,
    }),
    ...methods,
  };
  for (const [name, reply] of Object.entries(replies)) ctx.shell.method(name, reply);
  await ctx.bridge.hydrate();

  const events: { name: string; params: Record<string, unknown> }[] = [];
  const properties: Record<string, unknown>[] = [];
  const analytics = {
    trackEvent: (name: string, params: Record<string, unknown> = {}) => void events.push({ name, params }),
    setUserProperties: (values: Record<string, unknown>) => void properties.push(values),
    setUserId: vi.fn(),
    recordPerformance: vi.fn(),
    markFirstVoiceChange: vi.fn(),
  };
  const accountStore = createAccountStore(ctx.api);
  accountStore.getState().setVoiceLibrary(LIBRARY);
  let report: ((user: User | null) => void) | undefined;
  const account = createAccount({
    config: IDENTITY_CONFIG,
    sdk: () =>
      ({
        onAuthStateChanged: (observer: (user: User | null) => void) => ((report = observer), () => undefined),
        signOut: async () => report?.(null),
        takeSessionRefusal: () => null,
      }) as never,
    bridge: ctx.api,
    accountStore,
    analytics,
    reporter: ctx.reporter,
    registerUser: async () => ({ id: 'server-7' }),
    fetchVoiceLibrary: async () => LIBRARY,
  });
  const registry = createShortcutRegistry({ focusTarget: null });
  const reload = vi.fn();
  const view = render(
    <I18nProvider store={{ load: () => 'en', save: () => undefined }} loadTable={async () => ({})}>
      <AccountProvider account={account}>
        <App
          deps={{
            bridge: ctx.api,
            analytics,
            reporter: ctx.reporter,
            accountStore,
            devOverrides: createDevOverridesStore(ctx.api),
            shortcuts: registry,
            appShortcuts: createAppShortcutsStore(ctx.api),
            platform,
            nextFrame: (callback) => void setTimeout(callback, 16),
            fontsReady: () => Promise.resolve(),
            reload,
            controllerOptions: { clipboard: null, mediaDevices: null, page: { systemInfoRequested: false } },
            runControlOptions: { page: { autoStartChecked: false }, playSound: vi.fn() },
          }}
        />
      </AccountProvider>
    </I18nProvider>,
  );
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const signIn = async (user: User | null = USER) => {
    await act(async () => report?.(user));
    // The main view's services, the settings read and the reveal overlay.
    await advance(1_000);
  };
  const app = {
    ...ctx,
    view,
    events,
    properties,
    analytics,
    account,
    accountStore,
    registry,
    reload,
    advance,
    signIn,
    named: (name: string) => events.filter((event) => event.name === name).map((event) => event.params),
    tearDown: async () => {
      view.unmount();
      vi.unstubAllGlobals();
      await ctx.tearDown();
    },
  };
  mounted = app;
  return app;
}
