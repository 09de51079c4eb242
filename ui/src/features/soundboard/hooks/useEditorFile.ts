// The file the sound editor shows, its waveform and the part of it to keep. The file is read
// once, when the editor opens: a new `source` from a parent's later render leaves the waveform
// and the chosen part as they are.
import { useEffect, useRef, useState } from 'react';
import { waveform } from '../../../services/soundboard/engine';
import { barHeights, initialRange, WAVEFORM_POINTS, type Range } from '../state/range';

export interface EditorSource {
  path: string;
  trim: { start: number | null; end: number | null };
  // The file the sound was uploaded from (its trim is remembered after a change).
  isSource: boolean;
}

export interface LoadedFile {
  source: EditorSource;
  duration: number;
  heights: number[];
}

export interface EditorFile {
  // Null until the waveform has been read.
  loaded: LoadedFile | null;
  // Why the file or its waveform could not be read.
  failure: string | null;
  range: Range;
  setRange(range: Range): void;
}

export function useEditorFile(source: () => Promise<EditorSource | { error: string }>): EditorFile {
  const [loaded, setLoaded] = useState<LoadedFile | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [range, setRange] = useState<Range>({ start: 0, end: 0 });
  const opening = useRef(source);

  useEffect(() => {
    let live = true;
    void (async () => {
      const found = await opening.current();
      if (!live) return;
      if ('error' in found) return setFailure(found.error);
      const reply = await waveform(found.path, WAVEFORM_POINTS);
      if (!live) return;
      const duration = reply['durationSeconds'];
      if (!reply.ok || typeof duration !== 'number' || !(duration > 0)) return setFailure(reply.code ?? 'error');
      const peaks = Array.isArray(reply['peaks'])
        ? reply['peaks'].filter((peak): peak is number => typeof peak === 'number')
        : [];
      setLoaded({ source: found, duration, heights: barHeights(peaks) });
      setRange(initialRange(duration, found.trim));
    })();
    return () => {
      live = false;
    };
  }, []);

  return { loaded, failure, range, setRange };
}
