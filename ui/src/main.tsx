import './styles/app.css';
import { boot } from './boot';
import { createDesktopBridge } from './lib/bridge/bridge';
import { I18nProvider } from './lib/locale/provider';
import { pageShortcutRegistry } from './services/shortcuts/registry';

const root = document.getElementById('root');
if (root) {
  boot({
    root,
    createBridge: (reporter) =>
      createDesktopBridge({ reporter, release: import.meta.env.PROD, shortcuts: pageShortcutRegistry() }),
    load: async () => ({ App: (await import('./app/App')).App }),
    Locale: I18nProvider,
  });
}
