// "My sounds": the upload button and the user's own sounds, newest first.
import { useMemo } from 'react';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { LocalOwnSound } from '../../../services/soundboard/model';
import { usePaged } from '../hooks/usePaged';
import { matchesSearch } from '../state/tiles';
import type { ItemHandlers } from './LibraryTab';
import { previewKey } from './LibraryTab';
import { SoundTile } from './SoundTile';

const STATUS_KEYS: Readonly<Record<string, TranslationKey>> = {
  public: 'community.statusLive',
  pending: 'community.statusChecking',
  review: 'community.statusReview',
  rejected: 'community.statusRejected',
};

const createdAt = (sound: LocalOwnSound) => {
  const value = sound.createdAt;
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return Date.parse(value) || 0;
  return 0;
};

export function newestFirst(sounds: readonly LocalOwnSound[], search: string): LocalOwnSound[] {
  return sounds.filter((sound) => matchesSearch(sound.name, search)).sort((a, b) => createdAt(b) - createdAt(a));
}

export interface MineTabProps extends ItemHandlers {
  sounds: readonly LocalOwnSound[];
  search: string;
  importing: boolean;
  onImport(): void;
}

export function MineTab(props: MineTabProps) {
  const t = useTranslation();
  const list = useMemo(() => newestFirst(props.sounds, props.search), [props.sounds, props.search]);
  const { shown, sentinel } = usePaged(list, props.search);
  return (
    <div className="sb-mine">
      <div className="sb-grid">
        <button type="button" className="sb-tile sb-tile-own" disabled={props.importing} onClick={props.onImport}>
          <span className="sb-tile-picture sb-tile-letter" aria-hidden="true">
            +
          </span>
          <span className="sb-tile-name">{t(props.importing ? 'soundboard.adding' : 'soundboard.uploadSound')}</span>
        </button>
        {shown.map((sound) => {
          const item = { kind: 'mine' as const, sound };
          const status = STATUS_KEYS[sound.visibility];
          return (
            <SoundTile
              key={sound.id}
              name={sound.name}
              image={sound.image}
              active={props.previewing === previewKey(item)}
              badge={status ? <span className={`sb-badge sb-status-${sound.visibility}`}>{t(status)}</span> : undefined}
              pressLabel={`${t('soundboard.preview')}: ${sound.name}`}
              onPress={() => props.onPreview(item)}
              menuLabel={t('soundboard.soundOptions')}
              onMenu={(anchor, at) => props.onMenu(item, anchor, at)}
              addLabel={t('soundboard.addToBoard')}
              onAdd={(anchor) => props.onAdd(item, anchor)}
            />
          );
        })}
      </div>
      <div ref={sentinel} />
      {list.length === 0 && props.search.trim() && <p className="sb-empty">{t('soundboard.noMatch', { query: props.search.trim() })}</p>}
    </div>
  );
}
