// The notices above the dock, in this order: the product's services out of reach (with a retry),
// the engine preparation's failure (with a retry), the default-microphone notice, the run error,
// the feedback prompt and the microphone-denied banner. While the engine is being prepared or its
// preparation has failed, the banner or that notice stands for a failed start too, so the run
// error is hidden; while the microphone-denied banner shows, the run error and the feedback
// prompt are hidden. They take a strip of their own above the dock, whose height the dock's
// popovers read (--notices-block-size) to open above it.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useStore } from 'zustand';
import { shellActionFailed } from '../../lib/dropped-failures';
import { forDesktop } from '../../lib/locale/desktop-texts';
import { useTranslation } from '../../lib/locale/provider';
import { voiceDisplayName } from '../../services/api/library';
import { shownPicture, usePictureCache } from '../../services/api/picture-cache';
import { useReachability } from '../../services/api/reachability';
import type { FeedbackPrompt, RunControl } from '../../services/run-control/run-control';
import { EngineFailureNotice, useEngineUnavailable } from '../banners/EngineBanner';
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

function Unreachable({ onRetry }: { onRetry(): Promise<unknown> }) {
  const t = useTranslation();
  const [retrying, setRetrying] = useState(false);
  const retry = () => {
    setRetrying(true);
    // The notice itself answers: it stays while the services are still unreachable.
    void onRetry()
      .catch(() => undefined)
      .finally(() => setRetrying(false));
  };
  return (
    <div className="notice notice-error" role="alert">
      <span className="notice-icon">
        <WarningIcon />
      </span>
      <p className="notice-text notice-body">{t('app.servicesUnreachable')}</p>
      <button
        type="button"
        className="shell-button shell-button-small"
        onClick={retry}
        aria-busy={retrying}
        disabled={retrying}
      >
        {retrying && <span className="shell-spinner" aria-hidden="true" />}
        {t('common.tryAgain')}
      </button>
    </div>
  );
}

export interface NoticesProps {
  runControl: RunControl;
  micDenied: boolean;
  // Asks the product's services again (the account's record and the voice library).
  retryServices(): Promise<unknown>;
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

export function Notices({ runControl, micDenied, retryServices }: NoticesProps) {
  const t = useTranslation();
  const { bridge } = useShellDeps();
  const defaultMicNotice = useStore(runControl, (state) => state.defaultMicNotice);
  const errorNotice = useStore(runControl, (state) => state.errorNotice);
  const feedback = useStore(runControl, (state) => state.feedback);
  const reachable = useReachability((state) => state.reachable);
  const engineUnavailable = useEngineUnavailable();
  const strip = useRef<HTMLDivElement>(null);
  useBlockSizeProperty(strip, '--notices-block-size');

  return (
    <div ref={strip} className="notices">
      {!reachable && <Unreachable onRetry={retryServices} />}
      <EngineFailureNotice />
      {defaultMicNotice && (
        <div className="notice notice-info" role="status">
          <span className="notice-icon">
            <InfoIcon />
          </span>
          <p className="notice-text notice-body">{t(forDesktop('dock.defaultMicSwitched'))}</p>
        </div>
      )}
      {!micDenied && !engineUnavailable && errorNotice && (
        <div className="notice notice-error" role="alert">
          <span className="notice-icon">
            <WarningIcon />
          </span>
          <p className="notice-text notice-body">{t(errorNotice.textKey)}</p>
          <button
            type="button"
            className="shell-icon-button"
            aria-label={t('common.close')}
            onClick={runControl.getState().dismissErrorNotice}
          >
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
            onClick={() => void bridge.openMicrophoneSettings().catch(shellActionFailed)}
          >
            {t('app.openSystemSettings')}
          </button>
        </div>
      )}
    </div>
  );
}
