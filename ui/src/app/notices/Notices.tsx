// The notices above the dock, in this order: the default-microphone notice, the run error, the
// feedback prompt and the microphone-denied banner. While the microphone-denied banner shows,
// the run error and the feedback prompt are hidden. They take a strip of their own above the
// dock, whose height the dock's popovers read (--notices-block-size) to open above it.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { useStore } from 'zustand';
import { forDesktop } from '../../lib/locale/desktop-texts';
import { useTranslation } from '../../lib/locale/provider';
import { voiceDisplayName } from '../../services/api/library';
import { shownPicture, usePictureCache } from '../../services/api/picture-cache';
import type { FeedbackPrompt, RunControl } from '../../services/run-control/run-control';
import { CloseIcon, InfoIcon, MicOffIcon, ThumbDownIcon, ThumbUpIcon, WarningIcon } from '../icons';
import { useShellDeps } from '../shell-deps';

const FEEDBACK_PICTURE_SIZE = 40;

function Feedback({ prompt, runControl }: { prompt: FeedbackPrompt; runControl: RunControl }) {
  const t = useTranslation();
  const { accountStore } = useShellDeps();
  const voice = useStore(accountStore, (state) => state.voiceLibrary.find((entry) => entry.id === prompt.voiceId));
  const images = usePictureCache((cache) => cache.images);
  const { answerFeedback, closeFeedback } = runControl.getState();
  const name = voice ? voiceDisplayName(voice, t) : prompt.voiceId;
  return (
    <section className="notice notice-feedback" aria-label={t('feedback.question', { voice: name })}>
      {voice && (
        <img
          className="notice-picture"
          src={shownPicture(voice, FEEDBACK_PICTURE_SIZE, images)}
          alt=""
          width={FEEDBACK_PICTURE_SIZE}
          height={FEEDBACK_PICTURE_SIZE}
        />
      )}
      {prompt.answered ? (
        <p className="notice-text notice-title" role="status">
          {t('feedback.thanks')}
        </p>
      ) : (
        <>
          <div className="notice-text">
            <p className="notice-title">{t('feedback.question', { voice: name })}</p>
            <p className="notice-body">{t('feedback.private')}</p>
          </div>
          <div className="notice-actions">
            <button type="button" className="shell-button shell-button-small" onClick={() => answerFeedback(1)}>
              <ThumbUpIcon size={16} />
              {t('feedback.good')}
            </button>
            <button type="button" className="shell-button shell-button-small" onClick={() => answerFeedback(-1)}>
              <ThumbDownIcon size={16} />
              {t('feedback.bad')}
            </button>
          </div>
        </>
      )}
      <button type="button" className="shell-icon-button" aria-label={t('common.close')} onClick={closeFeedback}>
        <CloseIcon size={16} />
      </button>
    </section>
  );
}

// Keeps the strip's height in a style property of the element around it.
function useBlockSizeProperty(strip: RefObject<HTMLDivElement | null>, property: string): void {
  useLayoutEffect(() => {
    const element = strip.current;
    const owner = element?.parentElement;
    if (!element || !owner || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => owner.style.setProperty(property, `${element.offsetHeight}px`));
    observer.observe(element);
    return () => {
      observer.disconnect();
      owner.style.removeProperty(property);
    };
  }, [strip, property]);
}

export function Notices({ runControl, micDenied }: { runControl: RunControl; micDenied: boolean }) {
  const t = useTranslation();
  const { bridge } = useShellDeps();
  const defaultMicNotice = useStore(runControl, (state) => state.defaultMicNotice);
  const errorNotice = useStore(runControl, (state) => state.errorNotice);
  const feedback = useStore(runControl, (state) => state.feedback);
  const strip = useRef<HTMLDivElement>(null);
  useBlockSizeProperty(strip, '--notices-block-size');

  return (
    <div ref={strip} className="notices">
      {defaultMicNotice && (
        <div className="notice notice-info" role="status">
          <span className="notice-icon">
            <InfoIcon />
          </span>
          <p className="notice-text notice-body">{t(forDesktop('dock.defaultMicSwitched'))}</p>
        </div>
      )}
      {!micDenied && errorNotice && (
        <div className="notice notice-error" role="alert">
          <span className="notice-icon">
            <WarningIcon />
          </span>
          <p className="notice-text notice-body">{t(errorNotice.textKey)}</p>
          <button type="button" className="shell-icon-button" aria-label={t('common.close')} onClick={runControl.getState().dismissErrorNotice}>
            <CloseIcon size={16} />
          </button>
        </div>
      )}
      {!micDenied && feedback && <Feedback prompt={feedback} runControl={runControl} />}
      {micDenied && (
        <div className="notice notice-error notice-mic-denied" role="alert">
          <span className="notice-icon">
            <MicOffIcon />
          </span>
          <div className="notice-text">
            <p className="notice-title">{t('app.micDeniedTitle')}</p>
            <p className="notice-body">{t('app.micDeniedBody')}</p>
          </div>
          <button
            type="button"
            className="shell-button shell-button-small"
            onClick={() => void bridge.openMicrophoneSettings().catch(() => undefined)}
          >
            {t('app.openSystemSettings')}
          </button>
        </div>
      )}
    </div>
  );
}
