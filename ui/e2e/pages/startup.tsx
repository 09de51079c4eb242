/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: one start-up screen, named in the address's query (`screen`, `lang`), so the
// end-to-end tests can look at each in a real browser at the window's sizes and directions.
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/styles/app.css';
import { EnginePreparationStrip } from '../../src/features/startup/components/EnginePreparationStrip';
import { HardwareGate } from '../../src/features/startup/components/HardwareGate';
import { StartupScreen } from '../../src/features/startup/components/StartupScreen';
import { I18nProvider } from '../../src/lib/locale/provider';
import { createAccount } from '../../src/services/identity/account';
import { IDENTITY_CONFIG } from '../../src/services/identity/config';
import { AccountProvider } from '../../src/services/identity/provider';

const params = new URLSearchParams(location.search);
const lang = params.get('lang') ?? 'en';
const quiet = () => undefined;

function gpu(status: string, reason: string) {
  return {
    getGpuSupport: async () => ({ status, reason, vendor: 'intel', dedicatedMemoryMb: 1024 }),
    setHardwareContext: async () => undefined,
    loadStoreSync: () => null,
    saveStore: async () => undefined,
  };
}

// An account that has restored its state at once, for the strip.
const restored = createAccount({
  config: IDENTITY_CONFIG,
  sdk: () => ({ onAuthStateChanged: (observer: (user: null) => void) => (observer(null), quiet) }) as never,
  bridge: {} as never,
  accountStore: { getState: () => ({ serverUser: null }) } as never,
  analytics: { trackEvent: quiet, setUserId: quiet },
  reporter: { report: quiet, classify: () => '' },
  registerUser: async () => ({}),
  fetchVoiceLibrary: async () => [],
});

const screens: Record<string, () => ReactNode> = {
  loading: () => <StartupScreen state="loading" />,
  offline: () => <StartupScreen state="offline" onRetry={quiet} />,
  error: () => <StartupScreen state="error" onRetry={quiet} />,
  retrying: () => <StartupScreen state="offline" onRetry={quiet} retrying />,
  hardware: () => <HardwareGate bridge={gpu('unsupported', 'no_gpu')} track={quiet} />,
  integrated: () => <HardwareGate bridge={gpu('limited', 'integrated_gpu_only')} track={quiet} />,
  engine: () => (
    <AccountProvider account={restored}>
      <EnginePreparationStrip
        bridge={{ subscribeQuavoraEngineStatus: (callback) => (callback({ phase: 'downloading', progress: 0.42 }), quiet) }}
      />
    </AccountProvider>
  ),
};

const Screen = screens[params.get('screen') ?? 'loading'] ?? screens['loading']!;
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <I18nProvider store={{ load: () => lang, save: quiet }}>
      <Screen />
    </I18nProvider>,
  );
}
