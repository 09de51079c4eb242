// The preview of the sound editor's part: whether it plays, and the toggle that plays the part of
// the loaded file or stops it. A preview still playing stops when the editor closes.
import { useEffect, useState } from 'react';
import type { Preview } from '../../../services/soundboard/preview';
import type { Range } from '../state/range';
import type { LoadedFile } from './useEditorFile';

const PREVIEW_KEY = 'sound-editor';

export function usePartPreview(
  preview: Pick<Preview, 'toggle' | 'stop' | 'getState' | 'subscribe'>,
  loaded: LoadedFile | null,
  range: Range,
): { playing: boolean; playPart(): void } {
  const [playing, setPlaying] = useState(false);

  useEffect(() => {
    const sync = () => setPlaying(preview.getState().previewing === PREVIEW_KEY);
    const stop = preview.subscribe(sync);
    return () => {
      stop();
      if (preview.getState().previewing === PREVIEW_KEY) preview.stop();
    };
  }, [preview]);

  const playPart = () => {
    if (!loaded) return;
    void preview.toggle({ key: PREVIEW_KEY, file: async () => loaded.source.path, start: range.start, end: range.end });
  };

  return { playing, playPart };
}
