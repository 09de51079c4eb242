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
