/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: the main view's services over the page bridge (the voice-changer controller, the
// account store with the voice library from the REST client, run control), and voice cards that
// select a voice and show its download, the way the library screen will. The identity token
// comes in the address's fragment until the identity module exists.
import { createRoot } from 'react-dom/client';
import { useStore } from 'zustand';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { useTranslation } from '../../src/lib/locale/provider';
import { failureReporter } from '../../src/lib/reporting/failure-reporter';
import { pageAccountStore } from '../../src/services/api/account-store';
import { configureApi } from '../../src/services/api/http';
import { voiceDisplayName, type VoiceEntry } from '../../src/services/api/library';
import { fetchVoiceLibrary } from '../../src/services/api/voices';
import { createAnalytics } from '../../src/services/analytics/client';
import { createRunControl, type RunControl } from '../../src/services/run-control/run-control';
import { createVoiceChangerController } from '../../src/services/voice-changer/controller';

const token = new URLSearchParams(location.hash.slice(1)).get('token');
configureApi({ idToken: async () => token });

function VoiceCards({ control }: { control: RunControl }) {
  const t = useTranslation();
  const voices = useStore(pageAccountStore(), (state) => state.voiceLibrary);
  const selected = useStore(control, (state) => state.selectedVoiceId);
  const downloads = useStore(control, (state) => state.downloads);
  return (
    <ul aria-label="voices">
      {voices.map((voice: VoiceEntry) => {
        const name = voiceDisplayName(voice, t);
        const download = downloads[voice.id];
        return (
          <li key={voice.id} data-id={voice.id}>
            <button
              type="button"
              aria-pressed={selected === voice.id}
              onClick={() => void control.getState().onSelectVoice(voice.id)}
            >
              {name}
            </button>
            {download && (download.phase === 'downloading' || download.phase === 'extracting') && (
              <progress aria-label={`${name}: ${download.phase}`} max={1} value={download.progress} />
            )}
            {download?.phase === 'error' && <span role="alert">{download.error}</span>}
          </li>
        );
      })}
    </ul>
  );
}

async function start(): Promise<void> {
  const desktop = createDesktopBridge({
    reporter: failureReporter,
    identity: { idToken: async () => token, handOverToken: async () => undefined },
  });
  window.electron = desktop.api;
  await desktop.hydrate();
  const account = pageAccountStore();
  account.getState().setVoiceLibrary(await fetchVoiceLibrary());
  const controller = createVoiceChangerController({ bridge: desktop.api, reporter: failureReporter });
  const control = createRunControl({
    bridge: desktop.api,
    controller,
    account,
    analytics: createAnalytics(),
    reporter: failureReporter,
    user: () => null,
  });
  const root = document.getElementById('root');
  if (root) createRoot(root).render(<VoiceCards control={control} />);
}

void start();
