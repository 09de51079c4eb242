// The screen's copy of the application settings: read once on mount, replaced by the answer of
// every change. A read or write that fails leaves the copy as it was.
import { useCallback, useEffect, useState } from 'react';
import { DEFAULT_SETTINGS } from '../../../lib/bridge/fallback';
import type { AppSettings, ElectronBridge } from '../../../lib/bridge/types';

// What the screen shows until the first answer.
export const SCREEN_DEFAULTS: Readonly<AppSettings> = { ...DEFAULT_SETTINGS, onboardingCompleted: true };

export function useSettingsCopy(bridge: Pick<ElectronBridge, 'getAppSettings' | 'setAppSettings'>) {
  const [settings, setSettings] = useState<AppSettings>(SCREEN_DEFAULTS);

  useEffect(() => {
    let mounted = true;
    bridge.getAppSettings().then(
      (answer) => mounted && setSettings(answer),
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, [bridge]);

  const update = useCallback(
    (changes: Partial<AppSettings>) =>
      bridge.setAppSettings(changes).then(
        (answer) => setSettings(answer),
        () => undefined,
      ),
    [bridge],
  );

  return { settings, update };
}
