// The pages' side of the local control API: requests the backend forwards (custom voices, sound
// pads) answered by `requestId` with a status and a JSON body, the playing pads reported back,
// and the changes the API made in the backend followed here. Started by the main view for the
// signed-in user; dispose() ends it.
import type { StoreApi } from 'zustand/vanilla';
import { SERVICE_BASES } from '../../config/services';
import { writesSettled } from '../../lib/bridge/persisted-store';
import type { CustomVoiceApiRequest, SoundApiRequest } from '../../lib/bridge/replies';
import type { ElectronBridge, JsonObject } from '../../lib/bridge/types';
import { httpUrl } from '../../lib/bridge/links';
import { translateEnglish, type Translate } from '../../lib/locale/translate';
import { ACCOUNT_STORE_KEY, type AccountStore } from '../api/account-store';
import { createCustomVoice, deleteCustomVoice } from '../api/custom-voices';
import type { VoiceEntry } from '../api/library';
import { fetchVoiceLibrary } from '../api/voices';
import type { RunControlState } from '../run-control/run-control';
import { failureCode } from '../soundboard/engine';
import { boardTitle, findPad, type Pad } from '../soundboard/model';
import type { Soundboard } from '../soundboard/soundboard';
import type { VoiceChangerState } from '../voice-changer/controller';

// Custom-voice sample and picture preparation, loaded on first use.
export interface CustomVoiceMedia {
  convertLocalMediaToWav(
    file: Blob | ArrayBuffer,
    fileName: string,
    onProgress?: (progress: number) => void,
  ): Promise<ArrayBuffer>;
  prepareCustomVoiceSample(wav: ArrayBuffer): Promise<{ wav: Blob; checksum: string; durationMs: number }>;
  prepareCustomVoiceImage(file: Blob): Promise<Blob>;
}

export interface ApiReply {
  status: number;
  body: unknown;
}

export const CUSTOM_VOICE_FAILED = 'The custom voice request failed.';
export const SOUND_REQUEST_FAILED = 'The sound request failed.';
export const SOUND_NOT_FOUND = 'Sound not found.';

const CUSTOM_VOICE_ERRORS: Readonly<Record<string, { status: number; error: string }>> = {
  custom_voice_limit_reached: {
    status: 409,
    error: 'This account has reached its custom voice limit. Delete a voice first.',
  },
  voice_protected: {
    status: 409,
    error: 'This voice is public in Community with more than 100 likes. Request its removal in the app.',
  },
  voice_not_found: { status: 404, error: 'Custom voice not found.' },
  sample_too_short: { status: 400, error: 'The audio needs at least 5 seconds of clear speech.' },
  no_clear_speech: { status: 400, error: 'No clear speech was found in the audio.' },
  unsupported_audio: { status: 400, error: 'The audio format is not supported.' },
  unsupported_media: { status: 400, error: 'The audio format is not supported.' },
  invalid_image: { status: 400, error: 'The image could not be read.' },
};

const PLAY_ERRORS: Readonly<Record<string, string>> = {
  not_running: 'Choose a microphone output in the desktop app first.',
  engine_not_running: 'The engine is not running. Open the desktop app.',
  output_failed: 'The sound output could not be opened. Check the audio settings in the desktop app.',
  file_not_found: 'The sound file is missing. Open its board in the desktop app.',
};
const PLAY_FAILED = 'The sound could not be played.';

const ok = (body: JsonObject = {}): ApiReply => ({ status: 200, body: { ok: true, ...body } });
const refused = (status: number, error: string): ApiReply => ({ status, body: { ok: false, error } });

export function customVoiceFailure(error: unknown): ApiReply {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const known = CUSTOM_VOICE_ERRORS[message];
  if (known) return refused(known.status, known.error);
  return refused(500, message || CUSTOM_VOICE_FAILED);
}

export const playFailure = (code: string): ApiReply => refused(400, PLAY_ERRORS[code] ?? PLAY_FAILED);

export interface LocalApiHandlerOptions {
  bridge: ElectronBridge;
  soundboard: Pick<Soundboard, 'store' | 'catalog' | 'playing' | 'playPad' | 'stopAll'>;
  account: StoreApi<AccountStore>;
  runControl: StoreApi<Pick<RunControlState, 'selectedVoiceId' | 'onSelectVoice'>>;
  controller: StoreApi<Pick<VoiceChangerState, 'updateConfig' | 'setMonitoringEnabled'>>;
  media: () => Promise<CustomVoiceMedia>;
  // Fetches the voice library again into the account store.
  refreshLibrary?: () => Promise<unknown>;
  t?: Translate;
  cdnBase?: string;
}

export interface LocalApiHandlers {
  dispose(): void;
}

const http = (link: unknown): string | null => (typeof link === 'string' && httpUrl(link) ? link : null);

export function startLocalApiHandlers(options: LocalApiHandlerOptions): LocalApiHandlers {
  const { bridge, soundboard, account, runControl, controller } = options;
  const t = options.t ?? translateEnglish;
  const cdnBase = options.cdnBase ?? SERVICE_BASES.cdnBase;
  const refreshLibrary =
    options.refreshLibrary ?? (async () => account.getState().setVoiceLibrary(await fetchVoiceLibrary()));
  let disposed = false;

  // A reply the backend does not take: its own wait for the pages then answers the caller.
  const send = (requestId: string, reply: ApiReply) =>
    void bridge
      .replyCustomVoiceApiRequest(requestId, { status: reply.status, body: reply.body })
      .catch(() => undefined);

  // The request has done its work; a library that fails to refresh is fetched again on the next change.
  async function refreshQuietly(): Promise<void> {
    await refreshLibrary().catch(() => undefined);
  }

  async function createVoice(request: Extract<CustomVoiceApiRequest, { action: 'create' }>): Promise<ApiReply> {
    const { requestId, name, audioFileName } = request;
    const audio = await bridge.readCustomVoiceApiFile(requestId, 'audio');
    const image = request.hasImage ? await bridge.readCustomVoiceApiFile(requestId, 'image') : null;
    const media = await options.media();
    // The file's bytes go to the converter's worker as they are: no copy on the page's thread.
    const sample = await media.prepareCustomVoiceSample(await media.convertLocalMediaToWav(audio, audioFileName));
    let picture: Blob | undefined;
    if (image) {
      try {
        picture = await media.prepareCustomVoiceImage(new Blob([image]));
      } catch {
        throw new Error('invalid_image');
      }
    }
    const voiceId = await createCustomVoice({
      name,
      sample: sample.wav,
      sampleChecksum: sample.checksum,
      durationMs: sample.durationMs,
      ...(picture ? { image: picture } : {}),
    });
    await refreshQuietly();
    const entry: VoiceEntry | undefined = account.getState().voiceLibrary.find((voice) => voice.id === voiceId);
    return ok({ voice: { id: voiceId, name: entry?.name ?? name, imageUrl: entry?.image ?? null } });
  }

  async function deleteVoice(voiceId: string): Promise<ApiReply> {
    await deleteCustomVoice(voiceId);
    await refreshQuietly();
    return ok();
  }

  async function onCustomVoiceRequest(request: CustomVoiceApiRequest): Promise<void> {
    let reply: ApiReply;
    try {
      reply = request.action === 'create' ? await createVoice(request) : await deleteVoice(request.voiceId);
    } catch (error) {
      reply = customVoiceFailure(error);
    }
    // The backend's readers of the library (the API's voice list) see the change.
    await writesSettled(ACCOUNT_STORE_KEY);
    send(request.requestId, reply);
  }

  function padImage(pad: Pad): string | null {
    if (pad.voiceId) {
      const voice = account.getState().voiceLibrary.find((entry) => entry.id === pad.voiceId);
      const image = http(voice?.image);
      if (image) return image;
      return voice?.isCustom ? null : `${cdnBase}/voice_images/${pad.voiceId}.webp`;
    }
    if (pad.catalogId) return http(soundboard.catalog.getState().byId[pad.catalogId]?.image);
    if (pad.ownSoundId) {
      const { ownSounds, communitySounds } = soundboard.store.getState();
      return (
        http(ownSounds.find((sound) => sound.id === pad.ownSoundId)?.image) ??
        http(communitySounds[pad.ownSoundId]?.image)
      );
    }
    return null;
  }

  async function listSounds(): Promise<ApiReply> {
    await soundboard.catalog.load();
    const boards = soundboard.store.getState().boards.map((board) => ({
      id: board.id,
      name: boardTitle(board, t),
      pads: board.pads.flatMap((pad, slot) =>
        pad ? [{ id: pad.id, name: pad.name, imageUrl: padImage(pad), loop: pad.loop, slot }] : [],
      ),
    }));
    return ok({ boards });
  }

  async function playSound(padId: string): Promise<ApiReply> {
    const found = findPad(soundboard.store.getState().boards, padId);
    if (!found) return refused(404, SOUND_NOT_FOUND);
    if (found.pad.voiceId) {
      await runControl.getState().onSelectVoice(found.pad.voiceId);
      return ok();
    }
    const reply = await soundboard.playPad(found.pad);
    return reply.ok ? ok() : playFailure(failureCode(reply));
  }

  async function onSoundRequest(request: SoundApiRequest): Promise<void> {
    let reply: ApiReply;
    try {
      if (request.action === 'list') reply = await listSounds();
      else if (request.action === 'play') reply = await playSound(request.padId);
      else {
        await soundboard.stopAll();
        reply = ok();
      }
    } catch {
      reply = refused(500, SOUND_REQUEST_FAILED);
    }
    send(request.requestId, reply);
  }

  // The pads that play, as the backend's event stream reports them.
  let reported = '[]';
  function reportPlaying(): void {
    const ids = [...new Set(soundboard.playing.getState().entries.map((entry) => entry.id))].sort();
    const text = JSON.stringify(ids);
    if (text === reported || disposed) return;
    reported = text;
    // The next change reports the whole set again.
    void bridge.reportApiPlayingSounds(ids).catch(() => undefined);
  }

  const handle =
    <T>(handler: (request: T) => Promise<void>) =>
    (request: T) => {
      if (!disposed) void handler(request);
    };

  const unsubscribers = [
    bridge.subscribeCustomVoiceApiRequests(handle(onCustomVoiceRequest)),
    bridge.subscribeSoundApiRequests(handle(onSoundRequest)),
    soundboard.playing.subscribe((state, previous) => {
      if (state.entries !== previous.entries) reportPlaying();
    }),
    bridge.subscribeVoiceSelectedFromApi(({ voiceId }) => runControl.setState({ selectedVoiceId: voiceId })),
    bridge.subscribeQualitySelectedFromApi(({ qualityMode }) =>
      controller.getState().updateConfig('qualityMode', qualityMode),
    ),
    bridge.subscribeMonitoringChangedFromApi(({ enabled }) => controller.getState().setMonitoringEnabled(enabled)),
  ];

  return {
    dispose() {
      disposed = true;
      for (const unsubscribe of unsubscribers) unsubscribe();
    },
  };
}
