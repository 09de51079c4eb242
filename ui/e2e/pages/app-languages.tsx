/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: the application as its own page starts it, but for a language the languages test can
// switch from outside (switchable-locale.tsx), so it walks each screen in every language without
// reloading or navigating again.
import '../../src/styles/app.css';
import { boot } from '../../src/boot';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { configureApi } from '../../src/services/api/http';
import { currentIdToken, pageIdentity } from '../../src/services/identity/page-identity';
import { pageShortcutRegistry } from '../../src/services/shortcuts/registry';
import { SwitchableLocale } from './switchable-locale';

configureApi({ idToken: currentIdToken });

const root = document.getElementById('root');
if (root) {
  boot({
    root,
    createBridge: (reporter) =>
      createDesktopBridge({
        reporter,
        release: import.meta.env.PROD,
        identity: pageIdentity,
        shortcuts: pageShortcutRegistry(),
      }),
    load: async () => {
      const [{ App }, { ErrorBoundary }, { HardwareGate }, { AccountProvider }] = await Promise.all([
        import('../../src/app/App'),
        import('../../src/features/startup/components/ErrorBoundary'),
        import('../../src/features/startup/components/HardwareGate'),
        import('../../src/services/identity/provider'),
      ]);
      return { App, wrappers: [ErrorBoundary, HardwareGate, AccountProvider] };
    },
    Locale: SwitchableLocale,
  });
}
