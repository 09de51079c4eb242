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

// What a failed voice-sample download says in a few words, from the failure text (the backend's,
// the REST client's or the preparation's own; its own words stay in the log), first match wins:
// the disk is full; the download went round in redirects; the server failed (5xx, or it asked to
// come back later); the sample is not to be had (refused or not found, no link, no checksum to
// check it against); the connection failed or broke (no network, no answer, a time limit, a
// sample cut off on its way); or the file arrived damaged (a failed check, or the archive
// library's own words on a broken package). Nothing for anything else.
const DOWNLOAD_FAILURES: readonly (readonly [RegExp, TranslationKey])[] = [
  [/no space left|os error 28|disk space|disk is full/i, 'voice.downloadNoSpace'],
  [/redirects? followed|too many redirects|redirect loop/i, 'voice.downloadRedirects'],
  [/http status server error|\b429\b|server request failed: 5\d\d/i, 'voice.downloadServer'],
  [
    /http status client error|not available|missing valid integrity metadata|error following redirect/i,
    'voice.downloadUnavailable',
  ],
  [
    /^error sending request|^request or response body error|timed out|connection|network|resolve|incomplete|failed to fetch/i,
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
