// The developer panel (route /dev, developer accounts only): the voice changer's event log, its
// live performance, the overrides of the next start, tools that reset the installation, and the
// presentation mode.
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { ElectronBridge } from '../../../lib/bridge/types';
import { useTranslation } from '../../../lib/locale/provider';
import {
  pageDevOverrides,
  type DevOverridesStore,
  type ReferenceOverride,
} from '../../../services/dev-overrides/overrides';
import type { VoiceChangerState } from '../../../services/voice-changer/controller';
import { DeveloperTools } from './DeveloperTools';
import { EventLog } from './EventLog';
import { LatencyOverride } from './LatencyOverride';
import { LivePerformance } from './LivePerformance';
import { PathPicker } from './PathPicker';
import { Switch } from './Switch';
import './dev-panel.css';

export interface DevPanelProps {
  controller: StoreApi<VoiceChangerState>;
  referenceOverride: ReferenceOverride | null;
  onReferenceOverrideChange(override: ReferenceOverride | null): void;
  signOut(): Promise<unknown> | void;
  overrides?: StoreApi<DevOverridesStore>;
  bridge?: ElectronBridge;
  reload?: () => void;
}

export const REFERENCE_EXTENSIONS = ['wav', 'flac', 'mp3', 'ogg', 'm4a'];

function TestInput({ overrides, bridge }: { overrides: StoreApi<DevOverridesStore>; bridge: ElectronBridge }) {
  const path = useStore(overrides, (state) => state.testInputFile);
  const { setTestInputFile } = overrides.getState();
  return (
    <section className="dev-card" aria-labelledby="dev-test-input-title">
      <h2 id="dev-test-input-title">Test input</h2>
      <Switch
        label="Test input"
        checked={path !== null}
        onChange={(on) => setTestInputFile(on ? '' : null)}
        description="Loops a WAV recording instead of the microphone from the next Start, at real-time pace, for benchmarks. Speech without long pauses is the worst case. E2E latency then leaves out the microphone's own delay."
      />
      {path !== null && (
        <PathPicker
          bridge={bridge}
          label="Test input"
          path={path}
          placeholder="No recording chosen"
          dialogTitle="Choose a speech recording to loop"
          filter={{ name: 'WAV audio', extensions: ['wav'] }}
          onPick={setTestInputFile}
        />
      )}
    </section>
  );
}

export function DevPanel(props: DevPanelProps) {
  const { controller, referenceOverride, onReferenceOverrideChange, signOut } = props;
  const t = useTranslation();
  const overrides = props.overrides ?? pageDevOverrides();
  const bridge = props.bridge ?? (window.electron as ElectronBridge);
  const reload = props.reload ?? (() => window.location.reload());
  const presentationMode = useStore(overrides, (state) => state.presentationMode);

  return (
    <div className="dev-panel">
      <h1 id="dev-panel-title">{t('nav.development')}</h1>
      <EventLog controller={controller} />
      <LivePerformance controller={controller} />
      <LatencyOverride overrides={overrides} />
      <TestInput overrides={overrides} bridge={bridge} />
      <DeveloperTools controller={controller} bridge={bridge} signOut={signOut} reload={reload} />
      <section className="dev-card" aria-labelledby="dev-testing-title">
        <h2 id="dev-testing-title">{t('dev.testing')}</h2>
        <Switch
          label={t('dev.presentationMode')}
          checked={presentationMode}
          onChange={overrides.getState().setPresentationMode}
          description={t('dev.presentationModeHint')}
        />
      </section>
      <section className="dev-card" aria-labelledby="dev-reference-title">
        <h2 id="dev-reference-title">{t('dev.referenceOverride')}</h2>
        <Switch
          label={t('dev.referenceOverride')}
          checked={referenceOverride !== null}
          onChange={(on) => onReferenceOverrideChange(on ? { refWav: '' } : null)}
        />
        {referenceOverride !== null && (
          <PathPicker
            bridge={bridge}
            label={t('dev.referenceAudio')}
            path={referenceOverride.refWav}
            placeholder={t('dev.noReference')}
            dialogTitle={t('dev.selectReference')}
            filter={{ name: t('dev.audioFiles'), extensions: REFERENCE_EXTENSIONS }}
            onPick={(refWav) => onReferenceOverrideChange({ refWav })}
          />
        )}
      </section>
    </div>
  );
}
