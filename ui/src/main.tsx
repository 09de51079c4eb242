import './styles/app.css';
import { boot } from './boot';
import { createDesktopBridge } from './lib/bridge/bridge';
import { I18nProvider } from './lib/locale/provider';
import { configureApi } from './services/api/http';
import { currentIdToken, pageIdentity } from './services/identity/page-identity';
import { pageShortcutRegistry } from './services/shortcuts/registry';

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
    // Around the application, outermost first: the error boundary, the hardware gate, the account.
    load: async () => {
      const [{ App }, { ErrorBoundary }, { HardwareGate }, { AccountProvider }] = await Promise.all([
        import('./app/App'),
        import('./features/startup/components/ErrorBoundary'),
        import('./features/startup/components/HardwareGate'),
        import('./services/identity/provider'),
      ]);
      return { App, wrappers: [ErrorBoundary, HardwareGate, AccountProvider] };
    },
    Locale: I18nProvider,
  });
}
