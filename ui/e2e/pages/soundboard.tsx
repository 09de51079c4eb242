/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: the soundboard screen over the real bridge, the REST client and a soundboard
// synchronised with the signed-in account, the way the page shell will mount it. The identity
// token and user id come in the address's fragment; the route's query names the view.
import { createRoot } from 'react-dom/client';
import '../../src/styles/app.css';
import './library-page.css';
import { SoundboardScreen } from '../../src/features/soundboard/components/SoundboardScreen';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { I18nProvider } from '../../src/lib/locale/provider';
import { failureReporter } from '../../src/lib/reporting/failure-reporter';
import { createAnalytics } from '../../src/services/analytics/client';
import { configureApi } from '../../src/services/api/http';
import { createSoundboard, type Soundboard } from '../../src/services/soundboard/soundboard';

const fragment = new URLSearchParams(location.hash.slice(1));
const token = fragment.get('token');
const uid = fragment.get('uid');
configureApi({ idToken: async () => token });

declare global {
  interface Window {
    soundboardTest?: { soundboard: Soundboard };
  }
}

const shortcuts = { suspend: () => () => undefined, requestOnce: async () => undefined };

async function start(): Promise<void> {
  const desktop = createDesktopBridge({
    reporter: failureReporter,
    identity: { idToken: async () => token, handOverToken: async () => undefined },
  });
  window.electron = desktop.api;
  await desktop.hydrate();
  const analytics = createAnalytics();
  const soundboard = createSoundboard({ bridge: desktop.api, analytics, user: () => (uid ? { uid } : null) });
  window.soundboardTest = { soundboard };
  const root = document.getElementById('root');
  if (root)
    createRoot(root).render(
      <I18nProvider>
        <div className="library-test-page">
          <SoundboardScreen
            soundboard={soundboard}
            analytics={analytics}
            bridge={desktop.api}
            shortcuts={shortcuts}
            voices={[]}
            running={false}
            selectedVoiceId={null}
            onSelectVoice={() => undefined}
            searchParams={new URLSearchParams(location.search)}
          />
        </div>
      </I18nProvider>,
    );
}

void start();
