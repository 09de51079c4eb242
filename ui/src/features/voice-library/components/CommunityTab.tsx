// The community tab: other users' voices by sort and search, paged as the grid scrolls, with
// votes, saving and menus.
import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { Chip, CHIP_ROW } from '../../../components/chip/Chip';
import { menuKeyHandler } from '../../../components/native-menu/native-menus';
import { formatNumber } from '../../../lib/locale/numbers';
import { useI18n } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { CommunitySort } from '../../../services/api/community';
import { voiceDisplayName } from '../../../services/api/library';
import { shownPicture, usePictureCache } from '../../../services/api/picture-cache';
import type { CommunityList } from '../state/community-list';
import type { CommunityVoice } from '../state/voices';
import { useGridWindow } from './grid-window';

export const SENTINEL_MARGIN_PX = 600;
const SORTS: readonly [CommunitySort, TranslationKey][] = [
  ['best', 'community.sortBest'],
  ['most_rated', 'community.sortMostRated'],
  ['newest', 'community.sortNewest'],
];

export interface CommunityTabProps {
  list: CommunityList;
  scrollRoot: React.RefObject<HTMLElement | null>;
  selectedId: string;
  favourites: ReadonlySet<string>;
  onUse(voice: CommunityVoice): void;
  onFavourite(voice: CommunityVoice): void;
  onMenu(voice: CommunityVoice, button: HTMLButtonElement): void;
  // A save or favourite failed: its text.
  actionError: TranslationKey | null;
}

function CommunityCard({
  voice,
  selected,
  favourite,
  locale,
  ...props
}: { voice: CommunityVoice; selected: boolean; favourite: boolean; locale: string } & Pick<
  CommunityTabProps,
  'list' | 'onUse' | 'onFavourite' | 'onMenu'
>) {
  const { t } = useI18n();
  const ready = usePictureCache((state) => state.ready);
  usePictureCache((state) => state.version);
  const thumb = voice.thumb ? { ...voice, image: voice.thumb } : voice;
  const picture = shownPicture(thumb);
  const compact = (count: number) => formatNumber(locale, count, { notation: 'compact' });
  const vote = (value: 1 | -1) => void props.list.vote(voice.id, value);
  const name = voiceDisplayName(voice, t);
  return (
    <div className={selected ? 'vl-card vl-card-selected' : 'vl-card'} data-voice-id={voice.id}>
      <button
        type="button"
        className="vl-card-main"
        aria-pressed={selected}
        onClick={() => props.onUse(voice)}
        onKeyDown={menuKeyHandler(voice.isOwn ? undefined : (anchor) => props.onMenu(voice, anchor))}
      >
        <span className="vl-portrait">
          {!ready && picture.startsWith('https://') ? (
            <span className="vl-portrait-empty" />
          ) : (
            <img src={picture} alt="" loading="lazy" decoding="async" />
          )}
          {(voice.isOwn || voice.saved) && (
            <span className="vl-badge">{t(voice.isOwn ? 'community.yours' : 'community.added')}</span>
          )}
        </span>
        <span className="vl-card-name" dir="auto" title={name}>
          {name}
        </span>
      </button>
      <div className="vl-votes">
        <button
          type="button"
          className={voice.myVote === 1 ? 'vl-vote vl-vote-on' : 'vl-vote'}
          aria-pressed={voice.myVote === 1}
          aria-label={`${t('community.voteUp')}: ${name}`}
          disabled={voice.isOwn}
          onClick={() => vote(1)}
        >
          <span aria-hidden="true">▲</span> {compact(voice.up)}
        </button>
        <button
          type="button"
          className={voice.myVote === -1 ? 'vl-vote vl-vote-on' : 'vl-vote'}
          aria-pressed={voice.myVote === -1}
          aria-label={`${t('community.voteDown')}: ${name}`}
          disabled={voice.isOwn}
          onClick={() => vote(-1)}
        >
          <span aria-hidden="true">▼</span> {compact(voice.down)}
        </button>
      </div>
      <button
        type="button"
        className={favourite ? 'vl-fav vl-fav-on' : 'vl-fav'}
        aria-pressed={favourite}
        aria-label={`${t(favourite ? 'voice.removeFavourite' : 'voice.addFavourite')}: ${name}`}
        onClick={() => props.onFavourite(voice)}
      >
        <span aria-hidden="true">{favourite ? '♥' : '♡'}</span>
      </button>
      {!voice.isOwn && (
        <button
          type="button"
          className="vl-card-menu"
          aria-haspopup="menu"
          aria-label={`${t('community.actions')}: ${name}`}
          onClick={(event) => props.onMenu(voice, event.currentTarget)}
        >
          <span aria-hidden="true">⋯</span>
        </button>
      )}
    </div>
  );
}

export function CommunityTab(props: CommunityTabProps) {
  const { t, locale } = useI18n();
  const { list, scrollRoot } = props;
  const state = useStore(list);
  const sentinel = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const cells = useGridWindow(grid, scrollRoot, state.items.length);

  useEffect(() => {
    const target = sentinel.current;
    if (!target || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => entries.some((entry) => entry.isIntersecting) && list.loadMore(),
      {
        root: scrollRoot.current,
        rootMargin: `0px 0px ${SENTINEL_MARGIN_PX}px 0px`,
      },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [list, scrollRoot, state.items.length, state.nextCursor]);

  return (
    <section className="vl-community" aria-label={t('voice.community')}>
      <div className={CHIP_ROW} role="group" aria-label={t('community.sortLabel')}>
        {SORTS.map(([sort, key]) => (
          <Chip key={sort} aria-pressed={state.sort === sort} onClick={() => list.setSort(sort)}>
            {t(key)}
          </Chip>
        ))}
      </div>
      {(state.error ?? props.actionError) && (
        <p className="vl-error" role="alert">
          {t((state.error ?? props.actionError)!)}
        </p>
      )}
      {state.status === 'failed' ? (
        <div className="vl-empty">
          <p>{t('community.loadFailed')}</p>
          <button type="button" className="modal-button" onClick={() => list.retry()}>
            {t('common.tryAgain')}
          </button>
        </div>
      ) : state.status === 'loading' && state.items.length === 0 ? (
        <div className="vl-empty" aria-busy="true">
          <span className="modal-spinner" />
        </div>
      ) : state.items.length === 0 ? (
        <p className="vl-empty">{t(state.query ? 'community.noMatch' : 'community.empty')}</p>
      ) : (
        <div
          ref={grid}
          className="vl-grid"
          style={cells.style}
          aria-busy={state.status === 'loading' || state.loadingMore}
        >
          {state.items.slice(cells.start, cells.end).map((voice) => (
            <CommunityCard
              key={voice.id}
              voice={voice}
              locale={locale}
              selected={props.selectedId === voice.id}
              favourite={props.favourites.has(voice.id)}
              list={list}
              onUse={props.onUse}
              onFavourite={props.onFavourite}
              onMenu={props.onMenu}
            />
          ))}
        </div>
      )}
      <div ref={sentinel} className="vl-sentinel" aria-hidden="true" />
    </section>
  );
}
