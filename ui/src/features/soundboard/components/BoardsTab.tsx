// The boards tab's list: the user's boards (with the new-board button) and the community's boards,
// and the view of one community board with its copy.
import { useEffect, useMemo, useState } from 'react';
import { Chip } from '../../../components/chip/Chip';
import { NAME_CUT } from '../../../components/name-cut/name-cut';
import { isMenuKey } from '../../../components/native-menu/native-menus';
import { useTranslation } from '../../../lib/locale/provider';
import { normaliseOwnSound, readCommunityBoard, type CommunityBoard } from '../../../services/api/sound-reader';
import { fetchCommunityBoard, fetchCommunityBoards } from '../../../services/api/sounds';
import type { Board, CatalogSound, Slot } from '../../../services/soundboard/model';
import type { BoardItem } from '../api/actions';
import { readPage, useCursorList } from '../hooks/useCursorList';
import { useNearEnd } from '../hooks/usePaged';
import { COMMUNITY_SKELETON } from '../state/library';
import type { ItemHandlers } from './LibraryTab';
import { previewKey } from './LibraryTab';
import { ListFailed, SortChips, type CommunitySort } from './ListParts';
import { Skeleton, SoundTile, TileFace } from './SoundTile';

export interface BoardCardProps {
  name: string;
  count: number;
  covers: { name: string; image: string | null }[];
  onOpen(): void;
  menuLabel: string;
  onMenu(anchor: HTMLElement, at: { x: number; y: number } | null): void;
}

function BoardCard({ name, count, covers, onOpen, menuLabel, onMenu }: BoardCardProps) {
  const t = useTranslation();
  const onMenuKey = (event: React.KeyboardEvent<HTMLButtonElement>) => {
    if (!isMenuKey(event)) return;
    event.preventDefault();
    onMenu(event.currentTarget, null);
  };
  return (
    <div
      className="sb-board-card"
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(event.currentTarget, { x: event.clientX, y: event.clientY });
      }}
    >
      <button type="button" className="sb-board-card-open" onClick={onOpen} onKeyDown={onMenuKey}>
        <span className="sb-board-covers" aria-hidden="true">
          {covers.slice(0, 4).map((cover, index) => (
            <TileFace key={index} name={cover.name} image={cover.image} />
          ))}
        </span>
        <span className={`sb-board-card-name ${NAME_CUT}`} dir="auto">
          {name}
        </span>
        <span className="sb-board-card-count">{t('soundboard.soundCount', { count })}</span>
      </button>
      <button
        type="button"
        className="sb-tile-menu"
        aria-label={menuLabel}
        aria-haspopup="menu"
        onClick={(event) => onMenu(event.currentTarget, null)}
        onKeyDown={onMenuKey}
      >
        <span aria-hidden="true">⋯</span>
      </button>
    </div>
  );
}

export interface BoardsListProps {
  boards: readonly Board[];
  boardName(board: Board): string;
  padImage(slot: Slot): string | null;
  onOpen(boardId: string): void;
  onBoardMenu(board: Board, anchor: HTMLElement, at: { x: number; y: number } | null): void;
  onNewBoard(): void;
  onOpenCommunity(boardId: string): void;
  onCommunityMenu(board: CommunityBoard, anchor: HTMLElement, at: { x: number; y: number } | null): void;
  initialScroll: number;
  onScroll(top: number): void;
  scroller: React.RefObject<HTMLElement | null>;
}

export function BoardsList(props: BoardsListProps) {
  const t = useTranslation();
  const [sort, setSort] = useState<CommunitySort>('popular');
  const list = useCursorList(sort, async (cursor) =>
    readPage(await fetchCommunityBoards(sort, cursor), 'boards', readCommunityBoard),
  );
  const sentinelRef = useMemo(() => ({ current: null as HTMLDivElement | null }), []);
  useNearEnd(sentinelRef, list.hasMore && !list.loading, list.more);

  useEffect(() => {
    const scroller = props.scroller.current;
    if (scroller) scroller.scrollTop = props.initialScroll;
    const onScroll = () => scroller && props.onScroll(scroller.scrollTop);
    scroller?.addEventListener('scroll', onScroll);
    return () => scroller?.removeEventListener('scroll', onScroll);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, when the list is shown
  }, []);

  return (
    <div className="sb-boards">
      <header className="sb-section-header">
        <div>
          <h2 className="sb-section-title">{t('soundboard.yourBoards')}</h2>
          <p className="sb-section-hint">{t('soundboard.subtitle')}</p>
        </div>
        <Chip tone="primary" onClick={props.onNewBoard}>
          {t('soundboard.newBoard')}
        </Chip>
      </header>
      <section className="sb-board-grid" aria-label={t('soundboard.yourBoards')}>
        {props.boards.map((board) => {
          const pads = board.pads.filter((pad) => pad !== null);
          return (
            <BoardCard
              key={board.id}
              name={props.boardName(board)}
              count={pads.length}
              covers={pads.map((pad) => ({ name: pad.name, image: props.padImage(pad) }))}
              onOpen={() => props.onOpen(board.id)}
              menuLabel={t('soundboard.soundOptions')}
              onMenu={(anchor, at) => props.onBoardMenu(board, anchor, at)}
            />
          );
        })}
      </section>
      <header className="sb-section-header">
        <h2 className="sb-section-title">{t('soundboard.communityBoards')}</h2>
        <SortChips sort={sort} onSort={setSort} />
      </header>
      {list.failed ? (
        <ListFailed onRetry={list.retry} />
      ) : (
        <section className="sb-board-grid" aria-label={t('soundboard.communityBoards')} aria-busy={list.loading}>
          {list.loading ? (
            <Skeleton count={4} />
          ) : (
            list.items.map((board) => (
              <BoardCard
                key={board.id}
                name={board.name}
                count={board.pads.filter((pad) => pad !== null).length}
                covers={communityCovers(board)}
                onOpen={() => props.onOpenCommunity(board.id)}
                menuLabel={t('soundboard.soundOptions')}
                onMenu={(anchor, at) => props.onCommunityMenu(board, anchor, at)}
              />
            ))
          )}
        </section>
      )}
      <div ref={(element) => void (sentinelRef.current = element)} />
      {!list.loading && !list.failed && list.items.length === 0 && (
        <p className="sb-empty">{t('soundboard.communityBoardsEmpty')}</p>
      )}
    </div>
  );
}

// The board's sounds in pad order: name, picture and whether the catalog holds it.
export function communitySounds(
  board: CommunityBoard,
  catalog: Readonly<Record<string, CatalogSound>>,
  showMature: boolean | null,
) {
  return board.pads.flatMap((wire) => {
    if (!wire?.sound) return [];
    const id = wire.sound;
    const data = board.sounds[id] ?? {};
    const known = catalog[id];
    const mature = known?.mature === true || data.mature === true;
    if (mature && showMature !== true) return [];
    const name = wire.name.trim() || data.name || known?.name;
    if (!name) return [];
    const image = known?.image ?? (typeof data.image === 'string' ? data.image : null);
    return [{ id, name, image, library: Boolean(known) || data.library === true, data, catalogSound: known }];
  });
}

const communityCovers = (board: CommunityBoard) =>
  communitySounds(board, {}, true).map(({ name, image }) => ({ name, image }));

export interface CommunityBoardViewProps extends Pick<ItemHandlers, 'previewing' | 'onPreview'> {
  boardId: string;
  catalog: Readonly<Record<string, CatalogSound>>;
  showMature: boolean | null;
  // The user's copy of this board, if any.
  copyId: string | null;
  onCopy(board: CommunityBoard): void;
  onOpenCopy(boardId: string): void;
  onReport(board: CommunityBoard): void;
}

export function CommunityBoardView(props: CommunityBoardViewProps) {
  const t = useTranslation();
  const [board, setBoard] = useState<CommunityBoard | null>(null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    setFailed(false);
    fetchCommunityBoard(props.boardId).then(
      (read) => {
        if (!live) return;
        if (read) setBoard(read);
        else setFailed(true);
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [props.boardId, attempt]);

  if (failed) return <ListFailed onRetry={() => setAttempt((value) => value + 1)} />;
  if (!board)
    return (
      <div className="sb-grid">
        <Skeleton count={COMMUNITY_SKELETON} />
      </div>
    );

  const sounds = communitySounds(board, props.catalog, props.showMature);
  return (
    <section className="sb-board" aria-label={board.name}>
      <header className="sb-board-header">
        <h2 className={`sb-board-title-static ${NAME_CUT}`} dir="auto">
          {board.name}
        </h2>
        <span className="sb-spacer" />
        {props.copyId ? (
          <Chip tone="primary" onClick={() => props.onOpenCopy(props.copyId!)}>
            {t('soundboard.openMyBoard')}
          </Chip>
        ) : (
          <>
            <Chip tone="primary" onClick={() => props.onCopy(board)}>
              {t('soundboard.addToMyBoards')}
            </Chip>
            <Chip onClick={() => props.onReport(board)}>{t('community.report')}</Chip>
          </>
        )}
      </header>
      <div className="sb-grid">
        {sounds.map((sound, index) => {
          const item: BoardItem = sound.catalogSound
            ? { kind: 'library', sound: sound.catalogSound }
            : sound.library
              ? {
                  kind: 'library',
                  sound: {
                    ...sound.data,
                    id: sound.id,
                    name: sound.name,
                    image: sound.image,
                    duration: null,
                    path: null,
                    remote: true,
                  },
                }
              : {
                  kind: 'community',
                  sound: normaliseOwnSound({
                    visibility: 'public',
                    ...sound.data,
                    id: sound.id,
                    name: sound.name,
                    image: sound.image,
                  }),
                };
          return (
            <SoundTile
              key={`${sound.id}-${index}`}
              name={sound.name}
              image={sound.image}
              active={props.previewing === previewKey(item)}
              pressLabel={`${t('soundboard.preview')}: ${sound.name}`}
              onPress={() => props.onPreview(item)}
            />
          );
        })}
      </div>
    </section>
  );
}
