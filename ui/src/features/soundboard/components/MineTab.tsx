// "My sounds": the upload button and the user's own sounds, newest first.
import { useMemo } from 'react';
import { useTranslation } from '../../../lib/locale/provider';
import type { LocalOwnSound } from '../../../services/soundboard/model';
import { usePaged } from '../hooks/usePaged';
import { STATUS_KEYS } from '../state/rules';
import { matchesSearch } from '../state/tiles';
import { ItemTile, type ItemHandlers } from './LibraryTab';
import { ImportTile } from './ListParts';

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
        <ImportTile label={t('soundboard.uploadSound')} importing={props.importing} onImport={props.onImport} />
        {shown.map((sound) => {
          const status = STATUS_KEYS[sound.visibility];
          const badge = status ? (
            <span className={`sb-badge sb-status-${sound.visibility}`}>{t(status)}</span>
          ) : undefined;
          return <ItemTile key={sound.id} {...props} item={{ kind: 'mine', sound }} badge={badge} />;
        })}
      </div>
      <div ref={sentinel} />
      {list.length === 0 && props.search.trim() && (
        <p className="sb-empty">{t('soundboard.noMatch', { query: props.search.trim() })}</p>
      )}
    </div>
  );
}
