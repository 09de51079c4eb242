// The browser's failures to open a microphone, by the DOMException's name: refused, or the device
// could not be opened. Their messages are the browser's own English, so screens show these texts
// (in the words of this desktop).
import { forDesktop } from '../../lib/locale/desktop-texts';
import type { TranslationKey } from '../../lib/locale/translate';

const BY_NAME: Readonly<Record<string, TranslationKey>> = {
  NotAllowedError: 'customVoice.errorMicrophoneDenied',
  SecurityError: 'customVoice.errorMicrophoneDenied',
  NotFoundError: 'customVoice.errorMicrophoneUnavailable',
  NotReadableError: 'customVoice.errorMicrophoneUnavailable',
  AbortError: 'customVoice.errorMicrophoneUnavailable',
  OverconstrainedError: 'customVoice.errorMicrophoneUnavailable',
};

export function captureErrorKey(error: unknown): TranslationKey | undefined {
  const name = typeof error === 'object' && error !== null ? (error as { name?: unknown }).name : undefined;
  const key = typeof name === 'string' && Object.hasOwn(BY_NAME, name) ? BY_NAME[name] : undefined;
  return key && forDesktop(key);
}
