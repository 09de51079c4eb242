// Tools that reset parts of the installation. While one runs the others refuse presses; they
// stay focusable (aria-disabled), so the focus stays on the button that was pressed.
import { useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { ConfirmDialog } from '../../../components/modal/ConfirmDialog';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { errorText } from '../../../lib/reporting/failure-reporter';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { VoiceChangerState } from '../../../services/voice-changer/controller';

export const ONBOARDING_SETUP_KEY = 'quavora-onboarding-setup-state';
export const REDOWNLOAD_FAILED = 'The engine and model could not be downloaded.';
export const REDOWNLOAD_DONE = 'The engine and model are ready.';

type Tool = 'onboarding' | 'firstExperience' | 'settings' | 'engine';

export interface DeveloperToolsProps {
  controller: StoreApi<VoiceChangerState>;
  bridge: ElectronBridge;
  signOut(): Promise<unknown> | void;
  reload(): void;
}

export function DeveloperTools({ controller, bridge, signOut, reload }: DeveloperToolsProps) {
  const t = useTranslation();
  const engineMessage = useStore(controller, (state) => state.engineStatus?.['message']);
  const [running, setRunning] = useState<Tool | null>(null);
  const [failures, setFailures] = useState<Partial<Record<Tool, string>>>({});
  const [confirming, setConfirming] = useState(false);
  const [redownloaded, setRedownloaded] = useState<string | null>(null);

  async function run(tool: Tool, action: () => Promise<unknown>): Promise<void> {
    setRunning(tool);
    setFailures(({ [tool]: _, ...others }) => others);
    try {
      await action();
    } catch (error) {
      setFailures((others) => ({
        ...others,
        [tool]: tool === 'engine' ? errorText(error) || REDOWNLOAD_FAILED : t('common.failed'),
      }));
    } finally {
      setRunning(null);
    }
  }

  const tools: { tool: Tool; key: TranslationKey; action(): Promise<unknown> }[] = [
    {
      tool: 'onboarding',
      key: 'dev.resetOnboarding',
      async action() {
        await bridge.setAppSettings({ onboardingCompleted: false });
        reload();
      },
    },
    {
      tool: 'firstExperience',
      key: 'dev.testFirstExperience',
      async action() {
        await bridge.setAppSettings({ onboardingCompleted: false });
        await bridge.saveStore(ONBOARDING_SETUP_KEY, '');
        await signOut();
      },
    },
    { tool: 'settings', key: 'dev.resetSettings', action: () => bridge.resetAppPreferences() },
  ];

  async function redownload(): Promise<void> {
    setConfirming(false);
    setRedownloaded(null);
    await run('engine', async () => {
      const status = await bridge.redownloadQuavoraEngine();
      const message = status?.message || null;
      if (status?.phase === 'error') throw new Error(message ?? REDOWNLOAD_FAILED);
      setRedownloaded(message ?? REDOWNLOAD_DONE);
    });
  }

  const busy = running !== null;
  const label = (tool: Tool, key: TranslationKey) =>
    running === tool
      ? t('common.preparing')
      : failures[tool] !== undefined && tool !== 'engine'
        ? failures[tool]
        : t(key);

  return (
    <section className="dev-card" aria-labelledby="dev-tools-title">
      <h2 id="dev-tools-title">{t('dev.tools')}</h2>
      <div className="dev-actions dev-actions-wrap">
        {tools.map(({ tool, key, action }) => (
          <button
            key={tool}
            type="button"
            className="dev-button"
            aria-disabled={busy}
            onClick={() => !busy && void run(tool, action)}
          >
            {label(tool, key)}
          </button>
        ))}
        <button
          type="button"
          className="dev-button dev-button-danger"
          aria-disabled={busy}
          onClick={() => !busy && setConfirming(true)}
        >
          {label('engine', 'dev.redownloadEngine')}
        </button>
      </div>
      {confirming && (
        <ConfirmDialog
          title={t('dev.redownloadEngine')}
          body={t('dev.redownloadEngineConfirm')}
          confirm={t('dev.redownloadEngineAction')}
          danger
          onConfirm={() => void redownload()}
          onCancel={() => setConfirming(false)}
        />
      )}
      {running === 'engine' && typeof engineMessage === 'string' && (
        <p className="dev-status" role="status">
          {engineMessage}
        </p>
      )}
      {running !== 'engine' && failures.engine !== undefined && (
        <p className="dev-status dev-status-error" role="alert">
          {failures.engine}
        </p>
      )}
      {running !== 'engine' && redownloaded !== null && (
        <p className="dev-status" role="status">
          {redownloaded}
        </p>
      )}
    </section>
  );
}
