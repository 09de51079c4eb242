// A voice in the grid: its picture and name, its community line, the sample download's state (the
// ring with Cancel, the waiting text once nothing arrives; a failure with its reason and Try
// again), the selected check, the favourite toggle and (own and community voices) a menu button.
import { useLayoutEffect, useRef, type FocusEventHandler, type Ref } from 'react';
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
  // Ends the voice's running sample download, and starts it again after a failure.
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

// Over the portrait, beside the card's main button: a running download's Cancel (with the text
// that it waits once nothing arrives), or a failed one's reason and Try again.
function DownloadNotice(
  props: VoiceCardProps & { download: DownloadState; tabIndex: number; actionFocus: ActionFocus },
) {
  const t = useTranslation();
  const { download, name, tabIndex, actionFocus } = props;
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
          {...actionFocus}
          onClick={props.onRetryDownload}
        >
          {t('common.tryAgain')}
        </button>
      </div>
    );
  }
  if (!isDownloading(download)) return null;
  const stalled = download.phase === 'downloading' && download.stalled;
  // One element for Cancel whether the download waits or not, so that it keeps the focus.
  return (
    <div
      className={stalled ? 'vl-download vl-download-running vl-download-waiting' : 'vl-download vl-download-running'}
    >
      {stalled && <span className="vl-download-text">{t('voice.downloadWaiting')}</span>}
      <button
        type="button"
        className="vl-download-action"
        tabIndex={tabIndex}
        aria-label={`${t('common.cancel')}: ${name}`}
        {...actionFocus}
        onClick={props.onCancelDownload}
      >
        {t('common.cancel')}
      </button>
    </div>
  );
}

interface ActionFocus {
  onFocus: FocusEventHandler<HTMLElement>;
  onBlur: FocusEventHandler<HTMLElement>;
}

// The focus of the download's action: when the action goes with its state (cancelled, done,
// tried again) while it has the focus, the card's main button takes it, rather than the page.
function useFocusKeptOnCard() {
  const main = useRef<HTMLButtonElement>(null);
  const focusedAction = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const action = focusedAction.current;
    if (!action || action.isConnected) return;
    focusedAction.current = null;
    const focus = document.activeElement;
    if (focus === null || focus === document.body) main.current?.focus();
  });
  const actionFocus: ActionFocus = {
    onFocus: (event) => {
      focusedAction.current = event.currentTarget;
    },
    // Left for another place (the action itself still there): nothing to keep.
    onBlur: (event) => {
      const action = event.currentTarget;
      queueMicrotask(() => {
        if (focusedAction.current === action && action.isConnected) focusedAction.current = null;
      });
    },
  };
  return { main, actionFocus };
}

export function VoiceCard(props: VoiceCardProps) {
  const t = useTranslation();
  const { download } = props;
  const downloading = isDownloading(download);
  const tabIndex = props.tabbable ? 0 : -1;
  const { main, actionFocus } = useFocusKeptOnCard();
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
        ref={main}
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
          {/* The running download's Cancel takes the check's place. */}
          {props.selected && !downloading && (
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
      {download && <DownloadNotice {...props} download={download} tabIndex={tabIndex} actionFocus={actionFocus} />}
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
