// Test page: the settings screen booted the way the application boots, over the real bridge
// with the page's shortcut registry, until the page shell mounts it at /settings. The voice
// changer's toggle (the global shortcut, the tray) starts and stops the voice changer with the
// reference sample in `window.settingsTest.reference` (from the address's ?reference=…) as the
// run control will. What the
// screen sends to analytics is kept in `window.settingsTest.events`; the controller and the
// shortcut registry are there too, for the tests to watch.
import { useEffect, useState } from 'react';
import '../../src/styles/app.css';
import './settings-page.css';
import { boot } from '../../src/boot';
import { SettingsScreen } from '../../src/features/settings/components/SettingsScreen';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import type { ElectronBridge } from '../../src/lib/bridge/types';
import { I18nProvider } from '../../src/lib/locale/provider';
import { failureReporter } from '../../src/lib/reporting/failure-reporter';
import { pageShortcutRegistry, type PageShortcutRegistry } from '../../src/services/shortcuts/registry';
import { createVoiceChangerController, type VoiceChangerController } from '../../src/services/voice-changer/controller';

interface SettingsTest {
  events: [string, unknown][];
  properties: unknown[];
  controller?: VoiceChangerController;
  registry: PageShortcutRegistry;
  reference: string;
  toggles: number;
}

declare global {
  interface Window {
    settingsTest?: SettingsTest;
  }
}

const test: SettingsTest = (window.settingsTest = {
  events: [],
  properties: [],
  registry: pageShortcutRegistry(),
  reference: new URLSearchParams(location.search).get('reference') ?? '',
  toggles: 0,
});
const analytics = {
  trackEvent: (name: string, params?: Record<string, unknown>) => void test.events.push([name, params ?? {}]),
  setUserProperties: (properties: Record<string, unknown>) => void test.properties.push(properties),
};

function SettingsPage() {
  const bridge = window.electron as ElectronBridge;
  const [controller] = useState(() => createVoiceChangerController({ bridge, reporter: failureReporter }));
  test.controller = controller;

  useEffect(
    () =>
      bridge.subscribeToggleVoiceChanger(() => {
        test.toggles += 1;
        const { status, start, stop } = controller.getState();
        if (['starting', 'running', 'stopping'].includes(status.state)) void stop();
        else void start('settings-test', { refWav: test.reference }, { trigger: 'tray', virtualMicOutput: true });
      }),
    [bridge, controller],
  );
  useEffect(() => () => controller.dispose(), [controller]);

  return (
    <div className="settings-test-page">
      <SettingsScreen
        controller={controller}
        analytics={analytics}
        account={{ displayName: 'Ada Lovelace', email: 'ada@example.com', photoURL: null }}
        signOut={() => undefined}
        navigate={() => undefined}
        fragment={location.hash.slice(1)}
      />
    </div>
  );
}

const root = document.getElementById('root');
if (root) {
  boot({
    root,
    createBridge: (reporter) =>
      createDesktopBridge({
        reporter,
        shortcuts: pageShortcutRegistry(),
        identity: { idToken: async () => 'settings-test', handOverToken: async () => undefined },
      }),
    load: async () => ({ App: SettingsPage }),
    Locale: I18nProvider,
  });
}
