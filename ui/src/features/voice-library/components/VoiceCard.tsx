// A voice in the grid: its picture and name, its community line, the sample download's state (the
// ring; once nothing arrives, the waiting text with Cancel; a failure with its reason and Try
// again), the selected check, the favourite toggle and (own and community voices) a menu button.
import type { Ref } from 'react';
import { menuKeyHandler } from '../../../components/native-menu/native-menus';
import { VisuallyHidden } from '../../../components/visually-hidden/VisuallyHidden';
import { useTranslation } from '../../../lib/locale/provider';
import { downloadFailureKey } from '../../../services/run-control/error-text';
import { isDownloading, type DownloadState } from '../../../services/run-control/voice-samples';

const RING_RADIUS = 96;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

export interface CommunityLine {
  text: string;
  rejected?: boolean;
}

export interface VoiceCardProps {
  id: string;
  name: string;
  // The picture's address; null while remote pictures are held back.
  picture: string | null;
  // The card's place in the grid, and whether its controls are in the tab order (the grid's one
  // tab stop).
  cell: number;
  tabbable: boolean;
  selected: boolean;
  favourite: boolean;
  download: DownloadState | undefined;
  communityLine: CommunityLine | null;
  justCreated: boolean;
  cardRef?: Ref<HTMLDivElement>;
  onSelect(): void;
  onToggleFavourite(): void;
  // Ends the voice's sample download (offered once it waits), and starts it again after a failure.
  onCancelDownload(): void;
  onRetryDownload(): void;
  // Own and community voices have a menu, opened from its button or, on the card's main button,
  // with Shift+F10 or the Menu key (the focus comes back to the button it opened from).
  onMenu?: (button: HTMLButtonElement) => void;
  menuLabel?: string;
}

// The ring over the portrait while the sample downloads or is prepared.
export function DownloadRing({ download }: { download: DownloadState }) {
  const t = useTranslation();
  if (!isDownloading(download) || download.stalled) return null;
  const extracting = download.phase === 'extracting';
  const percent = Math.round(Math.max(0, Math.min(1, download.progress)) * 100);
  return (
    <span
      className="vl-ring"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={extracting ? undefined : percent}
    >
      <svg viewBox="0 0 200 200" aria-hidden="true">
        <circle className="vl-ring-track" cx="100" cy="100" r={RING_RADIUS} />
        <circle
          className="vl-ring-value"
          cx="100"
          cy="100"
          r={RING_RADIUS}
          strokeDasharray={RING_LENGTH}
          strokeDashoffset={extracting ? RING_LENGTH * 0.25 : RING_LENGTH * (1 - percent / 100)}
        />
      </svg>
      <span className="vl-ring-text">
        {extracting ? t('common.preparing') : t('customVoice.progress', { percent })}
      </span>
    </span>
  );
}

// Over the portrait, beside the card's main button: a download that waits (the text and Cancel),
// or one that failed (its reason and Try again).
function DownloadNotice(props: VoiceCardProps & { download: DownloadState; tabIndex: number }) {
  const t = useTranslation();
  const { download, name, tabIndex } = props;
  if (download.phase === 'error') {
    const reason = downloadFailureKey(download.error);
    return (
      <div className="vl-download vl-download-failed">
        <span className="vl-card-failed">
          {t('common.failed')}
          {reason && <span className="vl-card-failed-reason">{t(reason)}</span>}
        </span>
        <button
          type="button"
          className="vl-download-action"
          tabIndex={tabIndex}
          aria-label={`${t('common.tryAgain')}: ${name}`}
          onClick={props.onRetryDownload}
        >
          {t('common.tryAgain')}
        </button>
      </div>
    );
  }
  if (download.phase !== 'downloading' || !download.stalled) return null;
  return (
    <div className="vl-download vl-download-waiting">
      <span className="vl-download-text">{t('voice.downloadWaiting')}</span>
      <button
        type="button"
        className="vl-download-action"
        tabIndex={tabIndex}
        aria-label={`${t('common.cancel')}: ${name}`}
        onClick={props.onCancelDownload}
      >
        {t('common.cancel')}
      </button>
    </div>
  );
}

export function VoiceCard(props: VoiceCardProps) {
  const t = useTranslation();
  const { download } = props;
  const downloading = isDownloading(download);
  const tabIndex = props.tabbable ? 0 : -1;
  const classes = ['vl-card', props.selected && 'vl-card-selected', props.justCreated && 'vl-card-new']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      ref={props.cardRef}
      className={classes}
      data-voice-id={props.id}
      data-cell={props.cell}
      style={{ viewTransitionName: `voice-${cssIdent(props.id)}` }}
    >
      <button
        type="button"
        className="vl-card-main"
        tabIndex={tabIndex}
        aria-pressed={props.selected}
        aria-busy={downloading || undefined}
        onClick={() => !downloading && props.onSelect()}
        onKeyDown={menuKeyHandler(props.onMenu)}
      >
        <span className="vl-portrait">
          {/* The picture is the portrait's background, not an <img>: with a grid of images in the
              page, WebKitGTK took 15-30 ms more over each character typed into the search box. */}
          {props.picture ? (
            <span className="vl-portrait-picture" style={{ backgroundImage: cssUrl(props.picture) }} />
          ) : (
            <span className="vl-portrait-empty" />
          )}
          {download && <DownloadRing download={download} />}
          {props.selected && (
            <span className="vl-check" title={t('voice.selected')}>
              <VisuallyHidden>{t('voice.selected')}</VisuallyHidden>
            </span>
          )}
        </span>
        <span className="vl-card-name" dir="auto" title={props.name}>
          {props.name}
        </span>
        {props.communityLine && (
          <span className={props.communityLine.rejected ? 'vl-card-line vl-card-line-rejected' : 'vl-card-line'}>
            {props.communityLine.text}
          </span>
        )}
      </button>
      {download && <DownloadNotice {...props} download={download} tabIndex={tabIndex} />}
      <button
        type="button"
        className={props.favourite ? 'vl-fav vl-fav-on' : 'vl-fav'}
        tabIndex={tabIndex}
        aria-pressed={props.favourite}
        aria-label={`${t(props.favourite ? 'voice.removeFavourite' : 'voice.addFavourite')}: ${props.name}`}
        onClick={props.onToggleFavourite}
      >
        <span aria-hidden="true">{props.favourite ? '♥' : '♡'}</span>
      </button>
      {props.onMenu && (
        <button
          type="button"
          className="vl-card-menu"
          tabIndex={tabIndex}
          aria-haspopup="menu"
          aria-label={`${props.menuLabel ?? ''}: ${props.name}`}
          onClick={(event) => props.onMenu?.(event.currentTarget)}
        >
          <span aria-hidden="true">⋯</span>
        </button>
      )}
    </div>
  );
}

// A link as a CSS url() value.
const cssUrl = (link: string) =>
  `url("${link.replace(/["\\]/g, '\\$&').replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;

// A voice id as a view-transition name.
export const cssIdent = (id: string) => id.replace(/[^a-zA-Z0-9_-]/g, (c) => `_${c.charCodeAt(0).toString(16)}`);
