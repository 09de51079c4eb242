// The settings screen over the real bridge, a FakeShell and the voice-changer controller, under
// fake timers; the analytics events and clipboard writes are recorded.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { vi } from 'vitest';
import { settle, SETTINGS } from '../../../lib/bridge/__tests__/harness';
import type { AppSettings } from '../../../lib/bridge/types';
import { I18nProvider } from '../../../lib/locale/provider';
import type { AccountIdentity } from '../../../services/dev-overrides/developers';
import { VIRTUAL_MIC_STATUS } from '../../../testing/virtual-mic';
import {
  bindAppShortcuts,
  createAppShortcutsStore,
  APP_ACTIONS,
  type AppShortcutActions,
} from '../../../services/shortcuts/app-shortcuts';
import { createShortcutRegistry } from '../../../services/shortcuts/registry';
import { mount as mountController } from '../../../services/voice-changer/__tests__/fixture';
import { SettingsScreen, type SettingsScreenProps } from '../components/SettingsScreen';

export const VIRTUAL_MIC = VIRTUAL_MIC_STATUS;

export interface Options {
  methods?: Record<string, unknown>;
  props?: Partial<SettingsScreenProps>;
  account?: AccountIdentity | null;
  locale?: string;
  settings?: Partial<AppSettings>;
}

// Lets replies and the renders they cause happen.
export const flush = () => act(() => settle());

export async function mountSettings({
  methods = {},
  props = {},
  account = null,
  locale = 'system',
  settings = {},
}: Options = {}) {
  const registry = createShortcutRegistry({ focusTarget: null });
  const ctx = await mountController({
    bridge: { shortcuts: registry },
    methods: {
      getVirtualMicStatus: VIRTUAL_MIC,
      installVirtualMic: { ok: true, restartRequired: false },
      uninstallVirtualMic: { ok: true, restartRequired: false },
      ...methods,
    },
  });
  let stored: AppSettings = { ...SETTINGS, ...settings };
  ctx.shell
    .command('native_get_app_settings', () => stored)
    .command(
      'native_set_app_settings',
      (args: unknown) => (stored = { ...stored, ...(args as { partial: Partial<AppSettings> }).partial }),
    )
    .command('key_listener_status', { available: true, canRequest: false, restartNeeded: false, error: null })
    .command('set_key_shortcut', null)
    .command('request_key_listener_access', true)
    .command('open_external_url', null)
    .command('global_shortcut.unregister_all', null);
  const events: [string, Record<string, unknown> | undefined][] = [];
  const analytics = {
    trackEvent: (name: string, params?: Record<string, unknown>) => void events.push([name, params]),
    setUserProperties: vi.fn(),
  };
  const clipboard = { writeText: vi.fn(async () => undefined) };
  const appShortcuts = createAppShortcutsStore(ctx.api);
  const actions = Object.fromEntries(APP_ACTIONS.map((action) => [action, vi.fn()])) as unknown as AppShortcutActions;
  const unbind = bindAppShortcuts(appShortcuts, registry, actions);
  const navigate = vi.fn();
  const signOut = vi.fn();
  const store = { load: () => locale, save: vi.fn() };
  const view = render(
    <I18nProvider store={store} loadTable={async () => ({})}>
      <SettingsScreen
        controller={ctx.controller}
        analytics={analytics}
        account={account}
        signOut={signOut}
        navigate={navigate}
        shortcuts={registry}
        appShortcuts={appShortcuts}
        bridge={ctx.api}
        reporter={ctx.reporter}
        clipboard={clipboard}
        platform="linux"
        levelDeps={{ mediaDevices: null, createGraph: vi.fn(), requestFrame: () => 0, cancelFrame: () => undefined }}
        fragment="audio"
        {...props}
      />
    </I18nProvider>,
  );
  await flush();
  const tab = async (name: string) => {
    fireEvent.click(screen.getByRole('tab', { name }));
    await flush();
  };
  const settingWrites = () => ctx.shell.callsOf('native_set_app_settings').map((args) => args['partial']);
  return {
    ...ctx,
    view,
    events,
    analytics,
    clipboard,
    registry,
    appShortcuts,
    actions,
    navigate,
    signOut,
    store,
    tab,
    settingWrites,
    tearDown: async () => {
      unbind();
      view.unmount();
      await ctx.tearDown();
    },
  };
}
