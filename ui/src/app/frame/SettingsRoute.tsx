// The settings screen with the main view's soundboard: its two volumes (sent to the engine on
// every change), the mature-sounds choice, the stop-all key and every pad's key with the
// registry's answer.
import { useMemo } from 'react';
import { useStore } from 'zustand';
import { SettingsScreen, type SettingsScreenProps } from '../../features/settings/components/SettingsScreen';
import type { SoundboardSettings } from '../../features/settings/services';
import { STOP_OWNER } from '../../services/soundboard/hotkeys';
import type { Soundboard } from '../../services/soundboard/soundboard';

export function useSoundboardSettings(soundboard: Soundboard): SoundboardSettings {
  const { store, hotkeyProblems } = soundboard;
  const micVolume = useStore(store, (state) => state.micVolume);
  const monitorVolume = useStore(store, (state) => state.monitorVolume);
  const showMature = useStore(store, (state) => state.showMature);
  const stopHotkey = useStore(store, (state) => state.stopHotkey);
  const boards = useStore(store, (state) => state.boards);
  const problems = useStore(hotkeyProblems, (state) => state);

  return useMemo(
    () => ({
      micVolume,
      monitorVolume,
      setVolumes(volumes) {
        store.getState().setVolumes(volumes);
        void soundboard.sendVolumes();
      },
      // Not asked yet reads as off.
      showMature: showMature === true,
      setShowMature: (show) => store.getState().setShowMature(show),
      stopHotkey,
      stopProblem: problems[STOP_OWNER] ?? null,
      setStopHotkey: (accelerator) => store.getState().setStopHotkey(accelerator),
      boards: boards.map((board) => ({
        id: board.id,
        name: board.name,
        pads: board.pads.flatMap((pad) =>
          pad ? [{ id: pad.id, name: pad.name, hotkey: pad.hotkey ?? null, problem: problems[pad.id] ?? null }] : [],
        ),
      })),
      setPadHotkey: (padId, accelerator) => store.getState().updatePadById(padId, { hotkey: accelerator ?? undefined }),
    }),
    [soundboard, store, micVolume, monitorVolume, showMature, stopHotkey, boards, problems],
  );
}

export type SettingsRouteProps = Omit<SettingsScreenProps, 'soundboard'> & { soundboard: Soundboard };

export function SettingsRoute({ soundboard, ...props }: SettingsRouteProps) {
  return <SettingsScreen {...props} soundboard={useSoundboardSettings(soundboard)} />;
}
