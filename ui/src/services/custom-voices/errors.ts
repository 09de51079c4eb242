// Failures of custom-voice creation: short codes as the message of a thrown error, and the text
// each one shows.
import { forDesktop } from '../../lib/locale/desktop-texts';
import type { TranslationKey, TranslationParams } from '../../lib/locale/translate';
import { captureErrorKey } from '../devices/capture-errors';

export type CustomVoiceErrorCode =
  | 'no_clear_speech'
  | 'sample_too_short'
  | 'unsupported_audio'
  | 'unsupported_media'
  | 'file_too_large'
  | 'conversion_timed_out'
  | 'converter_timed_out'
  | 'invalid_image'
  | 'microphone_denied'
  | 'microphone_unavailable';

export class CustomVoiceError extends Error {
  override name = 'CustomVoiceError';
  constructor(readonly code: CustomVoiceErrorCode) {
    super(code);
  }
}

export interface ErrorText {
  key: TranslationKey;
  params?: TranslationParams;
}

const BY_CODE: Readonly<Record<string, TranslationKey>> = {
  sample_too_short: 'customVoice.errorTooShort',
  no_clear_speech: 'customVoice.errorNoSpeech',
  unsupported_audio: 'customVoice.errorUnsupported',
  unsupported_media: 'customVoice.errorUnsupported',
  file_too_large: 'customVoice.errorTooLarge',
  conversion_timed_out: 'customVoice.errorConvertTimeout',
  // The converter did not load in time: nothing to say about the file; the next try loads it anew.
  converter_timed_out: 'customVoice.errorGeneric',
  microphone_denied: 'customVoice.errorMicrophoneDenied',
  microphone_unavailable: 'customVoice.errorMicrophoneUnavailable',
};

// The text a failure of recording, conversion, preparation or saving shows in the dialog.
export function customVoiceErrorText(error: unknown): ErrorText {
  const capture = captureErrorKey(error);
  if (capture) return { key: capture };
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return { key: forDesktop(BY_CODE[message] ?? 'customVoice.errorGeneric') };
}
