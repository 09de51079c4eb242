// Pieces the soundboard's lists share: the sort chips of community lists, their failure line, and
// the tile that imports a file of the user's.
import { Chip, CHIP_ROW } from '../../../components/chip/Chip';
import { useTranslation } from '../../../lib/locale/provider';

export type CommunitySort = 'popular' | 'newest';

export function SortChips({ sort, onSort }: { sort: CommunitySort; onSort(sort: CommunitySort): void }) {
  const t = useTranslation();
  return (
    <div className={`${CHIP_ROW} sb-chips`}>
      {(['popular', 'newest'] as const).map((value) => (
        <Chip key={value} small aria-pressed={sort === value} onClick={() => onSort(value)}>
          {t(value === 'popular' ? 'soundboard.communityPopular' : 'soundboard.communityNewest')}
        </Chip>
      ))}
    </div>
  );
}

// A list that could not be loaded, with a retry; the community's text unless told another.
export function ListFailed({ text, onRetry }: { text?: string; onRetry(): void }) {
  const t = useTranslation();
  return (
    <div className="sb-empty">
      <p>{text ?? t('soundboard.communityFailed')}</p>
      <Chip onClick={onRetry}>{t('common.tryAgain')}</Chip>
    </div>
  );
}

export function ImportTile({ label, importing, onImport }: { label: string; importing: boolean; onImport(): void }) {
  const t = useTranslation();
  return (
    <button
      type="button"
      className="sb-tile sb-tile-own"
      aria-disabled={importing}
      onClick={() => !importing && onImport()}
    >
      <span className="sb-tile-picture sb-tile-letter" aria-hidden="true">
        +
      </span>
      <span className="sb-tile-action">{importing ? t('soundboard.adding') : label}</span>
    </button>
  );
}
