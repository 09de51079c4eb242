// The creation of a custom voice as the dialog runs it: a source (a recording or a file) made
// into a prepared sample, a name and an optional picture, then one upload, a library refresh
// (retried alone when it fails) and the new voice's sample prepared for use.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { NewCustomVoice } from '../api/custom-voices';
import { customVoiceErrorText, type ErrorText } from './errors';
import type { MeterReading } from './live-meter';
import type { Recording, RecordingHandlers } from './recorder';
import type { PreparedSample } from './sample';

export const MAX_NAME_LENGTH = 80;
export const FALLBACK_FILE_NAME = 'selected-media';

export type WorkState = 'idle' | 'converting' | 'preparing' | 'saving';

export interface RecordingState extends MeterReading {
  // Waiting for the microphone.
  pending: boolean;
  active: boolean;
}

const NOT_RECORDING: RecordingState = {
  pending: false,
  active: false,
  voicedSeconds: 0,
  elapsedSeconds: 0,
  tooQuiet: false,
};
const SILENT_BARS: readonly number[] = new Array<number>(12).fill(0);

export interface CreationState {
  step: 1 | 2;
  work: WorkState;
  progress: number;
  sample: PreparedSample | null;
  sampleUrl: string | null;
  // The file's name; null with a recording (shown as such).
  sourceName: string | null;
  recording: RecordingState;
  bars: readonly number[];
  name: string;
  image: Blob | null;
  imageUrl: string | null;
  imageBusy: boolean;
  createdId: string | null;
  error: ErrorText | null;
  confirmDiscard: boolean;
}

export interface CreationDeps {
  // Rejects soon after `signal` aborts.
  convert(
    file: Blob,
    fileName: string,
    onProgress: (progress: number) => void,
    signal: AbortSignal,
  ): Promise<ArrayBuffer>;
  prepare(wav: ArrayBuffer): Promise<PreparedSample>;
  prepareImage(file: Blob): Promise<Blob>;
  record(handlers: RecordingHandlers): Promise<Recording>;
  create(voice: NewCustomVoice): Promise<string>;
  refreshLibrary(): Promise<void>;
  selectVoice(voiceId: string): Promise<unknown>;
  // The dialog is done: the voice exists (its id) or nothing was made (null).
  onClose(createdId: string | null): void;
  objectUrl?: { create(blob: Blob): string; revoke(url: string): void };
}

export interface CreationFlow extends StoreApi<CreationState> {
  toggleRecording(): void;
  chooseFile(file: File): Promise<void>;
  chooseImage(file: Blob): Promise<void>;
  setName(name: string): void;
  canContinue(): boolean;
  // Continue on step 1, save on step 2.
  primary(): Promise<void>;
  back(): void;
  // Escape, the close control, the secondary button; while a source is being made into a sample,
  // stops that and shows what the dialog showed before it.
  requestClose(): void;
  // Whether closing now would lose input: a sample (or one on its way), a name or a picture not
  // yet saved as a voice.
  hasUnsavedInput(): boolean;
  // The window is closing: the discard question, whatever the dialog is doing.
  askDiscard(): void;
  keepDraft(): void;
  discard(): void;
  // The dialog is gone: releases the microphone and the object addresses; later results are dropped.
  dispose(): void;
}

const INITIAL: CreationState = {
  step: 1,
  work: 'idle',
  progress: 0,
  sample: null,
  sampleUrl: null,
  sourceName: null,
  recording: NOT_RECORDING,
  bars: SILENT_BARS,
  name: '',
  image: null,
  imageUrl: null,
  imageBusy: false,
  createdId: null,
  error: null,
  confirmDiscard: false,
};

const holdsInput = (s: CreationState) =>
  s.sample !== null || s.recording.active || s.recording.pending || s.name.trim() !== '' || s.image !== null;

const browserUrls = {
  create: (blob: Blob) => URL.createObjectURL(blob),
  revoke: (url: string) => URL.revokeObjectURL(url),
};

export function createCreationFlow(deps: CreationDeps): CreationFlow {
  const urls = deps.objectUrl ?? browserUrls;
  const store = createStore<CreationState>()(() => INITIAL);
  const { getState: state, setState: set } = store;
  let disposed = false;
  let recording: Recording | null = null;
  let recordingStarting = false;
  let saving = false;
  // Each source processed takes a number; only the latest may set the sample.
  let sourceRun = 0;
  // The source being made into a sample: how to stop it, and what the dialog showed before.
  let source: { controller: AbortController; before: Pick<CreationState, 'error' | 'progress'> } | null = null;

  const busy = () => state().work !== 'idle' || state().imageBusy;
  const recordingNow = () => state().recording.active || state().recording.pending;
  const replaceUrl = (previous: string | null, blob: Blob | null) => {
    if (previous) urls.revoke(previous);
    return blob ? urls.create(blob) : null;
  };

  async function processSource(file: Blob, fileName: string, recorded: boolean): Promise<void> {
    const run = ++sourceRun;
    const current = () => !disposed && run === sourceRun;
    const controller = new AbortController();
    source = { controller, before: { error: state().error, progress: state().progress } };
    set({ error: null, work: 'converting', progress: 0 });
    try {
      const wav = await deps.convert(
        file,
        fileName,
        (progress) => {
          if (current()) set({ progress: Math.max(0, Math.min(1, progress)) });
        },
        controller.signal,
      );
      if (!current()) return;
      set({ work: 'preparing' });
      const sample = await deps.prepare(wav);
      if (!current()) return;
      set({
        work: 'idle',
        sample,
        sampleUrl: replaceUrl(state().sampleUrl, sample.wav),
        sourceName: recorded ? null : fileName,
      });
    } catch (error) {
      // A refused source leaves the sample from before as it was.
      if (current()) set({ work: 'idle', progress: source?.before.progress ?? 0, error: customVoiceErrorText(error) });
    } finally {
      if (source?.controller === controller) source = null;
    }
  }

  // Stops the conversion (a preparation's result is dropped) and restores what the dialog showed
  // before the source was chosen; a sample from before stays.
  function cancelSource(): void {
    if (!source) return;
    const { controller, before } = source;
    source = null;
    sourceRun += 1;
    controller.abort();
    set({ work: 'idle', ...before });
  }

  async function startRecording(): Promise<void> {
    if (recordingStarting || recording || busy()) return;
    recordingStarting = true;
    set({ error: null, recording: { ...NOT_RECORDING, pending: true }, bars: SILENT_BARS });
    try {
      const started = await deps.record({
        onReading: (reading) => {
          if (!disposed && recording === started) set({ recording: { ...state().recording, ...reading } });
        },
        onBars: (bars) => {
          if (!disposed && recording === started) set({ bars });
        },
        onFinished: (file) => {
          if (disposed || recording !== started) return;
          recording = null;
          set({ recording: NOT_RECORDING, bars: SILENT_BARS });
          void processSource(file, file.name, true);
        },
        onFailed: (error) => {
          if (disposed || recording !== started) return;
          recording = null;
          set({ recording: NOT_RECORDING, bars: SILENT_BARS, error: customVoiceErrorText(error) });
        },
      });
      if (disposed || !state().recording.pending) {
        started.cancel();
        return;
      }
      recording = started;
      set({ recording: { ...state().recording, pending: false, active: true } });
    } catch (error) {
      if (!disposed) set({ recording: NOT_RECORDING, error: customVoiceErrorText(error) });
    } finally {
      recordingStarting = false;
    }
  }

  function cancelRecording(): void {
    recording?.cancel();
    recording = null;
    if (recordingNow()) set({ recording: NOT_RECORDING, bars: SILENT_BARS });
  }

  async function save(): Promise<void> {
    const { sample, name, image } = state();
    if (saving || !sample || name.trim() === '') return;
    saving = true;
    set({ work: 'saving', error: null });
    try {
      let id = state().createdId;
      if (id === null) {
        id = await deps.create({
          name: name.trim(),
          sample: sample.wav,
          sampleChecksum: sample.checksum,
          durationMs: sample.durationMs,
          ...(image ? { image } : {}),
        });
        if (disposed) return;
        set({ createdId: id });
      }
      try {
        await deps.refreshLibrary();
      } catch {
        if (!disposed) set({ work: 'idle', error: { key: 'customVoice.savedRefreshFailed' } });
        return;
      }
      if (disposed) return;
      await deps.selectVoice(id).catch(() => null);
      if (disposed) return;
      finish(id);
    } catch (error) {
      if (!disposed) set({ work: 'idle', error: customVoiceErrorText(error) });
    } finally {
      saving = false;
    }
  }

  function finish(createdId: string | null): void {
    flow.dispose();
    deps.onClose(createdId);
  }

  const flow: CreationFlow = Object.assign(store, {
    toggleRecording() {
      if (state().recording.active) recording?.stop();
      else void startRecording();
    },
    async chooseFile(file: File) {
      if (busy() || recordingNow()) return;
      await processSource(file, file.name || FALLBACK_FILE_NAME, false);
    },
    async chooseImage(file: Blob) {
      if (state().imageBusy || state().work === 'saving') return;
      set({ imageBusy: true, error: null });
      try {
        const image = await deps.prepareImage(file);
        if (disposed) return;
        set({ image, imageUrl: replaceUrl(state().imageUrl, image), imageBusy: false });
      } catch (error) {
        if (!disposed) set({ imageBusy: false, error: customVoiceErrorText(error) });
      }
    },
    setName(name: string) {
      set({ name: name.slice(0, MAX_NAME_LENGTH) });
    },
    canContinue() {
      const current = state();
      if (busy() || recordingNow() || !current.sample) return false;
      return current.step === 1 || current.name.trim() !== '';
    },
    async primary() {
      if (!flow.canContinue()) return;
      if (state().step === 1) set({ step: 2, error: null });
      else await save();
    },
    back() {
      if (state().step === 2 && state().createdId === null && state().work !== 'saving') set({ step: 1, error: null });
    },
    requestClose() {
      const current = state();
      if (source) return cancelSource();
      if (busy()) return;
      if (current.createdId !== null) return finish(current.createdId);
      if (holdsInput(current)) set({ confirmDiscard: true });
      else finish(null);
    },
    hasUnsavedInput() {
      return state().createdId === null && (holdsInput(state()) || busy());
    },
    askDiscard() {
      if (!disposed) set({ confirmDiscard: true });
    },
    keepDraft() {
      set({ confirmDiscard: false });
    },
    discard() {
      finish(null);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      source?.controller.abort();
      source = null;
      cancelRecording();
      const { sampleUrl, imageUrl } = state();
      if (sampleUrl) urls.revoke(sampleUrl);
      if (imageUrl) urls.revoke(imageUrl);
    },
  });
  return flow;
}
