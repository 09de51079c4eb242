// Plays the prepared sample: play and pause (again from the start after the end) and a position
// slider once the length is known.
import { useEffect, useRef, useState } from 'react';
import { Slider } from '../slider/Slider';
import { useTranslation } from '../../lib/locale/provider';

export function SamplePlayer({ url }: { url: string }) {
  const t = useTranslation();
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  const [failed, setFailed] = useState(false);

  // A media element keeps its decoder and its stream in the audio server (paused, but open) until
  // it is collected; when the player goes, it lets go of them at once.
  useEffect(() => {
    const element = audio.current;
    return () => {
      if (!element) return;
      element.pause();
      element.removeAttribute('src');
      element.load();
    };
  }, []);

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (playing) {
      element.pause();
      return;
    }
    if (element.ended) element.currentTime = 0;
    setFailed(false);
    element.play().catch(() => {
      setPlaying(false);
      setFailed(true);
    });
  };

  const known = duration !== null && Number.isFinite(duration) && duration > 0;
  // Playback controls keep their left-to-right order in every language.
  return (
    <div className="cv-player" dir="ltr">
      {/* eslint-disable-next-line jsx-a11y/media-has-caption -- the user's own recording */}
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
        onTimeUpdate={(event) => setPosition(event.currentTarget.currentTime)}
        onLoadedMetadata={(event) => setDuration(event.currentTarget.duration)}
        onDurationChange={(event) => setDuration(event.currentTarget.duration)}
        onError={() => {
          setPlaying(false);
          setFailed(true);
        }}
      />
      <button
        type="button"
        className="cv-play"
        aria-label={t(playing ? 'customVoice.pauseSample' : 'customVoice.playSample')}
        onClick={toggle}
      >
        <span aria-hidden="true" className={playing ? 'cv-icon-pause' : 'cv-icon-play'} />
      </button>
      <Slider
        className="cv-position"
        aria-label={t('customVoice.samplePosition')}
        min={0}
        max={known ? duration : 0}
        step={0.01}
        value={known ? Math.min(position, duration) : 0}
        disabled={!known}
        onChange={(event) => {
          const value = Number(event.currentTarget.value);
          if (audio.current) audio.current.currentTime = value;
          setPosition(value);
        }}
      />
      {failed && (
        <p className="cv-player-error" role="alert" dir="auto">
          {t('customVoice.playbackFailed')}
        </p>
      )}
    </div>
  );
}
