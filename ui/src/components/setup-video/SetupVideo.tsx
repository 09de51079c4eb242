// The setup video: a short film on using the changed voice in other apps, in the interface's
// language when there is one, else in English. Only macOS and Windows have videos.
import { useEffect, useRef, useState } from 'react';
import { SETUP_VIDEO_BASE } from '../../config/site';
import { useI18n } from '../../lib/locale/provider';
import { Modal } from '../modal/Modal';
import { currentPlatform, type Platform } from '../../lib/platform/platform';
import type { UsageEvents } from '../../services/virtual-mic/setup';
import './setup-video.css';

export interface VideoCandidate {
  locale: string;
  video: string;
  poster: string;
}

export function hasSetupVideo(platform: Platform = currentPlatform()): boolean {
  return platform === 'mac' || platform === 'windows';
}

// The interface language first, then English (once when they are the same).
export function setupVideoCandidates(locale: string, platform: Platform, base = SETUP_VIDEO_BASE): VideoCandidate[] {
  if (!hasSetupVideo(platform)) return [];
  const name = platform === 'mac' ? 'mac' : 'windows';
  return [...new Set([locale, 'en'])].map((code) => ({
    locale: code,
    video: `${base}/${name}-${code}-720p.mp4`,
    poster: `${base}/${name}-${code}-poster.jpg`,
  }));
}

export interface SetupVideoDialogProps {
  source: string;
  analytics: Pick<UsageEvents, 'trackEvent'>;
  onClose(): void;
  platform?: Platform;
  base?: string;
}

export function SetupVideoDialog({
  source,
  analytics,
  onClose,
  platform = currentPlatform(),
  base,
}: SetupVideoDialogProps) {
  const { locale, t } = useI18n();
  const [candidates] = useState(() => setupVideoCandidates(locale, platform, base));
  const [index, setIndex] = useState(0);
  const video = useRef<HTMLVideoElement>(null);
  const candidate = candidates[index];
  const track = useRef(analytics.trackEvent);
  track.current = analytics.trackEvent;
  // Moves past a candidate that failed, once, however many of its parts fail.
  const skip = (failed: number) => setIndex((current) => (current === failed ? current + 1 : current));

  useEffect(() => {
    track.current('setup_video_opened', { source });
  }, [source]);

  // A poster that does not load moves on as a video that does not load does.
  useEffect(() => {
    if (!candidate) {
      track.current('setup_video_failed', { source });
      return;
    }
    const poster = new Image();
    poster.onerror = () => skip(index);
    poster.src = candidate.poster;
    return () => {
      poster.onerror = null;
    };
  }, [candidate, index, source]);

  const close = () => {
    const element = video.current;
    const duration = element?.duration ?? Number.NaN;
    const watched =
      element && Number.isFinite(duration) && duration > 0 ? Math.round((element.currentTime / duration) * 100) : 0;
    track.current('setup_video_closed', { source, watched_percent: watched });
    onClose();
  };

  return (
    <Modal title={t('setupVideo.title')} onClose={close} closeLabel={t('common.close')} className="setup-video-dialog">
      {candidate ? (
        <>
          {/* eslint-disable-next-line jsx-a11y/media-has-caption -- no caption tracks exist for the setup videos */}
          <video
            key={candidate.video}
            ref={video}
            className="setup-video-player"
            src={candidate.video}
            poster={candidate.poster}
            controls
            autoPlay
            playsInline
            onError={() => skip(index)}
            onEnded={() => track.current('setup_video_completed', { source })}
          />
          {candidate.locale !== locale && <p className="setup-video-note">{t('setupVideo.englishOnly')}</p>}
        </>
      ) : (
        <p className="setup-video-failed" role="alert">
          {t('setupVideo.unavailable')}
        </p>
      )}
    </Modal>
  );
}
