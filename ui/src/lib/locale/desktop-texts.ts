// Texts that name a Mac or one of its facilities, and the texts the other desktops show in their
// place. A screen that shows one of them asks `forDesktop` for the key of the desktop it runs on.
import { currentPlatform, type Platform } from '../platform/platform';
import type { TranslationKey } from './translate';

type Elsewhere = Readonly<Record<Exclude<Platform, 'mac'>, TranslationKey>>;

export const MAC_TEXTS: Readonly<Partial<Record<TranslationKey, Elsewhere>>> = {
  'dock.defaultMicSwitched': { windows: 'dock.defaultMicSwitchedComputer', linux: 'dock.defaultMicSwitchedComputer' },
  'customVoice.errorMicrophoneDenied': {
    windows: 'customVoice.errorMicrophoneDeniedComputer',
    linux: 'customVoice.errorMicrophoneDeniedComputer',
  },
  'virtualMic.restartBody': { windows: 'virtualMic.restartBodyWindows', linux: 'virtualMic.restartBodyComputer' },
  'virtualMic.restartAction': { windows: 'virtualMic.restartActionWindows', linux: 'virtualMic.restartActionComputer' },
  'settings.showMenuBarItem': { windows: 'settings.showTrayIcon', linux: 'settings.showTrayIcon' },
};

// The key this desktop shows for `key`: itself on a Mac and for every text no Mac names.
export function forDesktop(key: TranslationKey, platform: Platform = currentPlatform()): TranslationKey {
  return platform === 'mac' ? key : (MAC_TEXTS[key]?.[platform] ?? key);
}
