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
  return (
    (Object.hasOwn(EXACT, message) ? EXACT[message] : undefined) ??
    BY_CODE[startFailureCode(message)] ??
    'voiceError.generic'
  );
}

// What a failed voice-sample download says in a few words, from the backend's failure text (whose
// own words stay in the log): the disk is full, the connection broke (a sample that arrived short
// is one cut off on its way), or the file arrived damaged (a failed check, or the archive
// library's own words on a broken package); nothing for anything else.
const DOWNLOAD_FAILURES: readonly (readonly [RegExp, TranslationKey])[] = [
  [/no space left|os error 28|disk space|disk is full/i, 'voice.downloadNoSpace'],
  [
    /^error sending request|^request or response body error|timed out|http status|connection|network|resolve|incomplete/i,
    'voice.downloadConnection',
  ],
  [
    /integrity|checksum|unexpectedly large|crc|zip|archive|inconsistent|premature end|not a wav|damaged|corrupt/i,
    'voice.downloadDamaged',
  ],
];

export function downloadFailureKey(message: string | null | undefined): TranslationKey | null {
  if (!message) return null;
  return DOWNLOAD_FAILURES.find(([pattern]) => pattern.test(message))?.[1] ?? null;
}
