/// <reference types="vite/client" />
/// <reference path="../../src/env.d.ts" />
// Test page: one start-up screen, named in the address's query (`screen`, `lang`), so the
// end-to-end tests can look at each in a real browser at the window's sizes and directions.
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/styles/app.css';
import { readGpuSupport } from '../../src/lib/bridge/replies';
import { EnginePreparationStrip } from '../../src/features/startup/components/EnginePreparationStrip';
import { HardwareGate } from '../../src/features/startup/components/HardwareGate';
import { StartupScreen } from '../../src/features/startup/components/StartupScreen';
import { I18nProvider } from '../../src/lib/locale/provider';

const params = new URLSearchParams(location.search);
const lang = params.get('lang') ?? 'en';
const quiet = () => undefined;

function gpu(status: string, reason: string) {
  return {
    getGpuSupport: async () => readGpuSupport({ status, reason, vendor: 'intel', dedicatedMemoryMb: 1024 }),
    setHardwareContext: async () => undefined,
    loadStoreSync: () => null,
    saveStore: async () => undefined,
  };
}

const screens: Record<string, () => ReactNode> = {
  loading: () => <StartupScreen state="loading" />,
  offline: () => <StartupScreen state="offline" onRetry={quiet} />,
  error: () => <StartupScreen state="error" onRetry={quiet} />,
  retrying: () => <StartupScreen state="offline" onRetry={quiet} retrying />,
  hardware: () => <HardwareGate bridge={gpu('unsupported', 'no_gpu')} track={quiet} />,
  integrated: () => <HardwareGate bridge={gpu('limited', 'integrated_gpu_only')} track={quiet} />,
  engine: () => <EnginePreparationStrip status={{ phase: 'downloading', progress: 0.42 }} />,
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
