// Start of the page: install the bridge (or the browser stand-in), show the start-up screen,
// hydrate the bridge, then load the application and mount it. The page document's launch spinner
// turns until the application (or the notice that it failed to load) has mounted.
import { StrictMode, useEffect, type ComponentType, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { DesktopBridge } from './lib/bridge/bridge';
import { StartupScreen } from './features/startup/components/StartupScreen';
import { createBrowserFallback } from './lib/bridge/fallback';
import { interceptExternalLinks } from './lib/bridge/links';
import { alignLaunchSpinner, stopLaunchSpinner } from './lib/launch-chrome';
import { failureReporter, type FailureReporter } from './lib/reporting/failure-reporter';
import { inDesktopShell } from './lib/shell/transport';

export interface StartupProps {
  state: 'loading' | 'error';
  onRetry?: () => void;
}

type Wrapper = ComponentType<{ children: ReactNode }>;

export interface LoadedApplication {
  App: ComponentType;
  // Placed around the application, outermost first.
  wrappers?: Wrapper[];
}

export interface BootOptions {
  root: HTMLElement;
  createBridge: (reporter: FailureReporter) => DesktopBridge;
  load: () => Promise<LoadedApplication>;
  Startup?: ComponentType<StartupProps>;
  // Placed around everything the page renders.
  Locale?: Wrapper;
  reporter?: FailureReporter;
  reload?: () => void;
}

const Passthrough: Wrapper = ({ children }) => children;

// Around what replaces the loading state: once it has mounted, the launch chrome's spinner stops.
function LaunchDone({ children }: { children: ReactNode }) {
  useEffect(() => stopLaunchSpinner(), []);
  return children;
}

export function boot(options: BootOptions): { root: Root; loaded: Promise<void> } {
  const { createBridge, load, Startup = StartupScreen, Locale = Passthrough } = options;
  const reporter = options.reporter ?? failureReporter;
  const reload = options.reload ?? (() => window.location.reload());
  alignLaunchSpinner();
  const root = createRoot(options.root);
  const show = (content: ReactNode) =>
    root.render(
      <StrictMode>
        <Locale>{content}</Locale>
      </StrictMode>,
    );

  let bridge: DesktopBridge | undefined;
  if (inDesktopShell()) {
    bridge = createBridge(reporter);
    window.electron = bridge.api;
    interceptExternalLinks(document);
  } else {
    window.electron = createBrowserFallback();
  }

  show(<Startup state="loading" />);

  bridge?.hydrate().catch((error: unknown) => {
    reporter.report('desktop-bridge', 'initialization_failed', {}, 0, error);
    console.error('Native desktop bridge hydration failed.', error);
  });

  const loaded = load().then(
    ({ App, wrappers = [] }) =>
      show(
        <LaunchDone>
          {wrappers.reduceRight<ReactNode>(
            (child, Around) => (
              <Around>{child}</Around>
            ),
            <App />,
          )}
        </LaunchDone>,
      ),
    (error: unknown) => {
      reporter.report('app-bootstrap', 'application_load_failed', {}, 0, error);
      console.error('[app-bootstrap]', error);
      show(
        <LaunchDone>
          <Startup state="error" onRetry={reload} />
        </LaunchDone>,
      );
    },
  );

  // A file dropped outside a drop target must not navigate the window.
  for (const type of ['dragover', 'drop']) document.addEventListener(type, (event) => event.preventDefault());

  return { root, loaded };
}
