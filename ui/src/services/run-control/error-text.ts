// The text a failed or broken run shows the user, from the status message: the start's own
// device texts by their words, everything else by its start failure code.
import type { TranslationKey } from '../../lib/locale/translate';
import { INPUT_UNAVAILABLE, NO_MICROPHONE, OUTPUT_UNAVAILABLE } from '../devices/matching';
import { startFailureCode } from '../voice-changer/failures';

const EXACT: Record<string, TranslationKey> = {
  [NO_MICROPHONE]: 'voiceError.noMicrophone',
  [INPUT_UNAVAILABLE]: 'voiceError.microphoneMissing',
  [OUTPUT_UNAVAILABLE]: 'voiceError.outputMissing',
};

const BY_CODE: Partial<Record<ReturnType<typeof startFailureCode>, TranslationKey>> = {
  audio_input_failed: 'voiceError.microphoneFailed',
  audio_output_failed: 'voiceError.outputFailed',
  insufficient_disk_space: 'voiceError.diskFull',
};

export function voiceErrorKey(message: string): TranslationKey {
  return (Object.hasOwn(EXACT, message) ? EXACT[message] : undefined) ?? BY_CODE[startFailureCode(message)] ?? 'voiceError.generic';
}

// What a failed voice-sample download says in a few words, from the backend's failure text (whose
// own words stay in the log): the connection broke, the file arrived damaged, or the disk is full;
// nothing for anything else.
const DOWNLOAD_FAILURES: readonly (readonly [RegExp, TranslationKey])[] = [
  [/no space left|os error 28|disk space|disk is full/i, 'voice.downloadNoSpace'],
  [/integrity|checksum|incomplete|unexpectedly large|zip|archive|not a wav|damaged|corrupt/i, 'voice.downloadDamaged'],
  [/^error sending request|^request or response body error|timed out|http status|connection|network|resolve/i, 'voice.downloadConnection'],
];

export function downloadFailureKey(message: string | null | undefined): TranslationKey | null {
  if (!message) return null;
  return DOWNLOAD_FAILURES.find(([pattern]) => pattern.test(message))?.[1] ?? null;
}
