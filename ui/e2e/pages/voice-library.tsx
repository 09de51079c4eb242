/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: the voice library screen with the creation dialog over the real bridge, the REST
// client, the account store and run control, the way the page shell will mount them. The
// identity token comes in the address's fragment; the route's query is kept in the page. It
// offers `window.mediaTest` as media.html does, on the dialog's own converter: a test that
// converts files here has the converter loaded once for them and for the dialog.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/styles/app.css';
import './library-page.css';
import { CustomVoiceDialogHost } from '../../src/components/custom-voice-dialog/CustomVoiceDialogHost';
import { VoiceLibraryScreen } from '../../src/features/voice-library/components/VoiceLibraryScreen';
import { createDesktopBridge } from '../../src/lib/bridge/bridge';
import { I18nProvider } from '../../src/lib/locale/provider';
import { failureReporter } from '../../src/lib/reporting/failure-reporter';
import { pageAccountStore } from '../../src/services/api/account-store';
import { configureApi } from '../../src/services/api/http';
import { fetchVoiceLibrary } from '../../src/services/api/voices';
import { createAnalytics } from '../../src/services/analytics/client';
import { createRunControl, type RunControl } from '../../src/services/run-control/run-control';
import { createVoiceChangerController, type VoiceChangerController } from '../../src/services/voice-changer/controller';
import './media';

const token = new URLSearchParams(location.hash.slice(1)).get('token');
configureApi({ idToken: async () => token });

declare global {
  interface Window {
    libraryTest?: { control: RunControl; query: () => string };
  }
}

const refreshLibrary = async () =>
  pageAccountStore()
    .getState()
    .setVoiceLibrary(await fetchVoiceLibrary());

function LibraryPage({ control, controller }: { control: RunControl; controller: VoiceChangerController }) {
  const [params, setParams] = useState(() => new URLSearchParams(location.search));
  window.libraryTest = { control, query: () => params.toString() };
  return (
    <div className="library-test-page">
      <VoiceLibraryScreen
        runControl={control}
        account={pageAccountStore()}
        refreshLibrary={refreshLibrary}
        searchParams={params}
        setSearchParams={setParams}
        signedIn={token !== null}
      />
      <CustomVoiceDialogHost
        inputDeviceName={controller.getState().config.inputDevice}
        refreshLibrary={refreshLibrary}
        selectVoice={(id) => control.getState().selectVoice(id)}
        openExternalUrl={(url) => void window.electron?.openExternalUrl({ url })}
        onCreated={() => setParams(new URLSearchParams({ tab: 'my-voices' }))}
      />
    </div>
  );
}

async function start(): Promise<void> {
  const desktop = createDesktopBridge({
    reporter: failureReporter,
    identity: { idToken: async () => token, handOverToken: async () => undefined },
  });
  window.electron = desktop.api;
  await desktop.hydrate();
  await refreshLibrary();
  const controller = createVoiceChangerController({ bridge: desktop.api, reporter: failureReporter });
  const control = createRunControl({
    bridge: desktop.api,
    controller,
    account: pageAccountStore(),
    analytics: createAnalytics(),
    reporter: failureReporter,
    user: () => null,
  });
  const root = document.getElementById('root');
  if (root)
    createRoot(root).render(
      <I18nProvider>
        <LibraryPage control={control} controller={controller} />
      </I18nProvider>,
    );
}

void start();
