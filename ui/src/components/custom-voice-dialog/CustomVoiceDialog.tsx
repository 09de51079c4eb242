// The two-step creation of a custom voice: a sample from a recording or a file, then a name and
// an optional picture; saving uploads once and lands the voice in the library.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { TERMS_URL } from '../../config/site';
import { formatTenths } from '../../lib/locale/numbers';
import { useLocale, useTranslation } from '../../lib/locale/provider';
import { useCloseGuard } from '../../lib/shell/close-guard';
import { createCustomVoice } from '../../services/api/custom-voices';
import {
  createCreationFlow,
  MAX_NAME_LENGTH,
  type CreationFlow,
  type CreationState,
} from '../../services/custom-voices/creation';
import { IMAGE_TYPES, prepareCustomVoiceImage } from '../../services/custom-voices/image';
import {
  MAX_RECORDING_MS,
  browserRecorderDeps,
  startRecording,
  type RecorderDeps,
} from '../../services/custom-voices/recorder';
import { convertLocalMediaToWav } from '../../services/custom-voices/media';
import { prepareCustomVoiceSample } from '../../services/custom-voices/sample';
import { Modal } from '../modal/Modal';
import { SamplePlayer } from './SamplePlayer';
import './custom-voice-dialog.css';

export const MEDIA_ACCEPT =
  'audio/*,video/*,.aac,.aif,.aiff,.avi,.caf,.flac,.flv,.m4a,.m4v,.mkv,.mov,.mp3,.mp4,.mpeg,.mpg,.ogg,.opus,.wav,.webm,.wma,.wmv';
const ENOUGH_VOICED_S = 5;
const MAX_SAMPLE_S = 15;

export interface CustomVoiceDialogProps {
  // The voice changer's configured microphone.
  inputDeviceName: string;
  refreshLibrary(): Promise<void>;
  // Prepares the new voice's sample for use.
  selectVoice(voiceId: string): Promise<unknown>;
  onClose(createdId: string | null): void;
  openExternalUrl(url: string): void;
  // Tests replace the flow's facilities.
  flowDeps?: Partial<Parameters<typeof createCreationFlow>[0]>;
  recorderDeps?: RecorderDeps;
}

function useFlow(props: CustomVoiceDialogProps): CreationFlow {
  const propsRef = useRef(props);
  propsRef.current = props;
  const [flow] = useState(() =>
    createCreationFlow({
      convert: convertLocalMediaToWav,
      prepare: (wav) => prepareCustomVoiceSample(wav),
      prepareImage: prepareCustomVoiceImage,
      record: (handlers) =>
        startRecording(
          propsRef.current.recorderDeps ?? browserRecorderDeps(window.electron!),
          propsRef.current.inputDeviceName,
          handlers,
        ),
      create: createCustomVoice,
      refreshLibrary: () => propsRef.current.refreshLibrary(),
      selectVoice: (id) => propsRef.current.selectVoice(id),
      onClose: (id) => propsRef.current.onClose(id),
      ...props.flowDeps,
    }),
  );
  useEffect(() => () => flow.dispose(), [flow]);
  return flow;
}

function Bars({ bars, live }: { bars: readonly number[]; live: boolean }) {
  return (
    <div className={live ? 'cv-bars cv-bars-live' : 'cv-bars'} aria-hidden="true">
      {bars.map((level, i) => (
        <span key={i} className="cv-bar" style={{ blockSize: `${6 + 94 * level}%` }} />
      ))}
    </div>
  );
}

function CaptureArea({ state, onSample }: { state: CreationState; onSample: boolean }) {
  const t = useTranslation();
  const locale = useLocale();
  const { recording, work, progress } = state;
  if (work === 'converting' || work === 'preparing') {
    const converting = work === 'converting';
    return (
      <div className="cv-capture" aria-busy="true">
        <p className="cv-status">{t(converting ? 'customVoice.converting' : 'customVoice.preparing')}</p>
        {converting ? (
          <div
            className="cv-progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progress * 100)}
          >
            <span style={{ inlineSize: `${progress * 100}%` }} />
          </div>
        ) : (
          <div className="cv-progress cv-progress-indeterminate" role="progressbar">
            <span />
          </div>
        )}
      </div>
    );
  }
  if (recording.active || recording.pending) {
    const enough = recording.voicedSeconds >= ENOUGH_VOICED_S;
    const status = recording.tooQuiet
      ? 'customVoice.qualityQuiet'
      : enough
        ? 'customVoice.enoughAudio'
        : 'customVoice.qualityMore';
    return (
      <div className="cv-capture cv-capture-recording">
        <Bars bars={state.bars} live />
        <div
          className="cv-progress"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={30}
          aria-valuenow={Math.round(recording.elapsedSeconds)}
        >
          <span style={{ inlineSize: `${Math.min(1, (recording.elapsedSeconds * 1000) / MAX_RECORDING_MS) * 100}%` }} />
        </div>
        <p className={recording.tooQuiet ? 'cv-status cv-status-warn' : 'cv-status'} aria-live="polite">
          {t(status)}
        </p>
        <p className="cv-hint">
          {t(enough ? 'customVoice.recordingImproveHint' : 'customVoice.recordingDurationHint')}
        </p>
      </div>
    );
  }
  if (state.sample && state.sampleUrl && onSample) {
    const seconds = Math.min(MAX_SAMPLE_S, state.sample.durationMs / 1000);
    return (
      <div className="cv-capture cv-capture-ready">
        <p className="cv-status cv-status-ready">{t('customVoice.sampleReady')}</p>
        <p className="cv-source">
          {state.sourceName === null ? t('customVoice.recordedSource') : <bdi>{state.sourceName}</bdi>} ·{' '}
          {t('customVoice.audioCaptured', { seconds: formatTenths(locale, seconds) })}
        </p>
        <SamplePlayer url={state.sampleUrl} />
      </div>
    );
  }
  return (
    <div className="cv-capture">
      <Bars bars={state.bars} live={false} />
      <p className="cv-status">{t('customVoice.readyToRecord')}</p>
      <p className="cv-hint">{t('customVoice.captureHint')}</p>
    </div>
  );
}

function SourceStep({ flow, state }: { flow: CreationFlow; state: CreationState }) {
  const t = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const recordingNow = state.recording.active || state.recording.pending;
  const busy = state.work !== 'idle';
  return (
    <>
      <CaptureArea state={state} onSample />
      <div className="cv-source-buttons">
        <button
          type="button"
          className={state.recording.active ? 'modal-button cv-record cv-record-active' : 'modal-button cv-record'}
          disabled={busy || state.recording.pending}
          onClick={() => flow.toggleRecording()}
        >
          <span aria-hidden="true" className="cv-record-dot" />
          {t(
            state.recording.active
              ? 'customVoice.stopRecording'
              : state.sample
                ? 'customVoice.recordAgain'
                : 'customVoice.record',
          )}
        </button>
        <button
          type="button"
          className="modal-button"
          disabled={recordingNow || busy}
          onClick={() => input.current?.click()}
        >
          {t('customVoice.chooseFile')}
        </button>
        <input
          ref={input}
          type="file"
          accept={MEDIA_ACCEPT}
          hidden
          data-testid="custom-voice-file"
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = '';
            if (file) void flow.chooseFile(file);
          }}
        />
      </div>
    </>
  );
}

function Consent({ openExternalUrl }: { openExternalUrl(url: string): void }) {
  const t = useTranslation();
  const [before, after = ''] = t('customVoice.consent').split('{{terms}}');
  return (
    <p className="cv-consent">
      {before}
      <a
        href={TERMS_URL}
        onClick={(event) => {
          event.preventDefault();
          openExternalUrl(TERMS_URL);
        }}
      >
        {t('auth.terms')}
      </a>
      {after}
    </p>
  );
}

function DetailsStep({
  flow,
  state,
  openExternalUrl,
}: {
  flow: CreationFlow;
  state: CreationState;
  openExternalUrl(url: string): void;
}) {
  const t = useTranslation();
  const picker = useRef<HTMLInputElement>(null);
  const locked = state.createdId !== null || state.work === 'saving';
  return (
    <>
      <p className="modal-text">{t('customVoice.detailsHint')}</p>
      <div className="cv-details">
        <button
          type="button"
          className="cv-image"
          aria-label={`${t('customVoice.image')} (${t('customVoice.optional')})`}
          disabled={state.imageBusy || locked}
          onClick={() => picker.current?.click()}
        >
          {state.imageBusy ? (
            <span className="modal-spinner" />
          ) : state.imageUrl ? (
            <img src={state.imageUrl} alt="" />
          ) : (
            <span className="cv-image-empty">
              <span aria-hidden="true" className="cv-image-plus">
                +
              </span>
              <span>{t('customVoice.image')}</span>
              <span className="cv-optional">{t('customVoice.optional')}</span>
            </span>
          )}
        </button>
        <input
          ref={picker}
          type="file"
          accept={IMAGE_TYPES}
          hidden
          data-testid="custom-voice-image"
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = '';
            if (file) void flow.chooseImage(file);
          }}
        />
        <label className="modal-field cv-name">
          {t('customVoice.name')}
          <input
            type="text"
            dir="auto"
            value={state.name}
            maxLength={MAX_NAME_LENGTH}
            placeholder={t('customVoice.namePlaceholder')}
            disabled={locked}
            onChange={(event) => flow.setName(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.nativeEvent.isComposing) void flow.primary();
            }}
          />
        </label>
      </div>
      <Consent openExternalUrl={openExternalUrl} />
    </>
  );
}

export default function CustomVoiceDialog(props: CustomVoiceDialogProps) {
  const t = useTranslation();
  const flow = useFlow(props);
  const state = useStore(flow);
  const created = state.createdId !== null;
  const saving = state.work === 'saving';
  // Closing the window asks the same question as Cancel while something would be lost.
  const answerClose = useCloseGuard(flow.hasUnsavedInput(), () => flow.askDiscard());
  const keepDraft = () => {
    flow.keepDraft();
    answerClose('keep');
  };
  const discard = () => {
    answerClose('close');
    flow.discard();
  };

  if (state.confirmDiscard) {
    return (
      <Modal role="alertdialog" title={t('customVoice.discardTitle')} onClose={keepDraft}>
        <p className="modal-text">{t('customVoice.discardHint')}</p>
        <div className="modal-actions">
          <button type="button" className="modal-button" onClick={keepDraft}>
            {t('customVoice.keepDraft')}
          </button>
          <button type="button" className="modal-button modal-button-danger" onClick={discard}>
            {t('customVoice.discard')}
          </button>
        </div>
      </Modal>
    );
  }

  const primaryLabel =
    state.step === 1
      ? t('common.continue')
      : created
        ? t(saving ? 'common.loading' : 'customVoice.retryRefresh')
        : t(saving ? 'customVoice.uploading' : 'customVoice.saveVoice');
  return (
    <Modal
      className="cv-dialog"
      title={
        <>
          <span className="cv-step">
            {t('customVoice.stepOf', { current: state.step, total: 2 })} ·{' '}
            {t(state.step === 1 ? 'customVoice.stepSource' : 'customVoice.stepDetails')}
          </span>
          {t(state.step === 1 ? 'customVoice.sourceTitle' : 'customVoice.detailsTitle')}
        </>
      }
      onClose={() => flow.requestClose()}
      closeLabel={t('common.close')}
    >
      {state.step === 1 ? (
        <SourceStep flow={flow} state={state} />
      ) : (
        <DetailsStep flow={flow} state={state} openExternalUrl={props.openExternalUrl} />
      )}
      {state.error && (
        <p className="modal-error" role="alert">
          {t(state.error.key, state.error.params)}
        </p>
      )}
      <div className="modal-actions">
        {state.step === 2 && !created && (
          <button type="button" className="modal-button cv-back" disabled={saving} onClick={() => flow.back()}>
            {t('common.back')}
          </button>
        )}
        <button type="button" className="modal-button" onClick={() => flow.requestClose()}>
          {t(created ? 'common.close' : 'common.cancel')}
        </button>
        <button
          type="button"
          className="modal-button modal-button-primary"
          disabled={!flow.canContinue()}
          onClick={() => void flow.primary()}
        >
          {primaryLabel}
        </button>
      </div>
    </Modal>
  );
}
