// The application's page as the desktop shell loads it: the bridge with the page's identity and
// shortcuts, then the application inside its error boundary, hardware gate and account, all in
// the language provider given (the interface's own; a test page may wrap it).
import { boot, type BootOptions } from './boot';
import { createDesktopBridge } from './lib/bridge/bridge';
import { I18nProvider } from './lib/locale/provider';
import { configureApi } from './services/api/http';
import { currentIdToken, pageIdentity } from './services/identity/page-identity';
import { pageShortcutRegistry } from './services/shortcuts/registry';

export function startApplication(root: HTMLElement, Locale: BootOptions['Locale'] = I18nProvider) {
  configureApi({ idToken: currentIdToken });
  return boot({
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
    Locale,
  });
}
