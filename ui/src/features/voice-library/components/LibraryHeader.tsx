// The library's header: the quick tabs, the category menu with its clear button, and the search.
import type { RefObject } from 'react';
import { Chip, CHIP_ROW } from '../../../components/chip/Chip';
import type { MenuEntry } from '../../../components/native-menu/native-menus';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import { CATEGORIES, QUICK_TABS, type Category, type Tab } from '../state/filter';

const TAB_KEYS: Readonly<Record<Tab, TranslationKey>> = {
  all: 'voice.all',
  'my-voices': 'customVoice.title',
  community: 'voice.community',
  effects: 'voice.effects',
  favourites: 'voice.favourites',
  celebrities: 'voice.celebrities',
  politicians: 'voice.politicians',
  movies: 'voice.movies',
  games: 'voice.games',
  professional: 'voice.professional',
};

export interface LibraryHeaderProps {
  tabList: RefObject<HTMLDivElement | null>;
  tab: Tab;
  category: Category | null;
  communityAvailable: boolean;
  hasFavourites: boolean;
  search: string;
  onSwitchTab(tab: Tab): void;
  onSearch(text: string): void;
  showMenu(anchor: HTMLElement, entries: MenuEntry[], choose: (id: string) => void): void;
}

export function LibraryHeader(props: LibraryHeaderProps) {
  const t = useTranslation();
  const { tab, category, onSwitchTab } = props;
  return (
    <header className="vl-header">
      <div ref={props.tabList} className={`${CHIP_ROW} vl-tabs`} role="tablist" aria-label={t('voice.filterMenu')}>
        {QUICK_TABS.filter(
          (id) => (id !== 'community' || props.communityAvailable) && (id !== 'favourites' || props.hasFavourites),
        ).map((id) => (
          <Chip key={id} role="tab" aria-selected={tab === id} onClick={() => onSwitchTab(id)}>
            {t(TAB_KEYS[id])}
          </Chip>
        ))}
      </div>
      {(tab === 'all' || category) && (
        <div className="vl-category">
          <Chip
            className="vl-category-button"
            active={category !== null}
            aria-haspopup="menu"
            onClick={(event) =>
              props.showMenu(
                event.currentTarget,
                CATEGORIES.map((id) => ({ id, label: t(TAB_KEYS[id]), checked: id === category })),
                (id) => onSwitchTab(id as Category),
              )
            }
          >
            {category ? t(TAB_KEYS[category]) : t('voice.categories')}
            <span aria-hidden="true" className="vl-caret" />
          </Chip>
          {category && (
            <button
              type="button"
              className="vl-category-clear"
              aria-label={t('voice.clearFilter')}
              onClick={() => onSwitchTab('all')}
            >
              <span aria-hidden="true">×</span>
            </button>
          )}
        </div>
      )}
      <input
        type="search"
        className="vl-search"
        placeholder={t('voice.search')}
        aria-label={t('voice.search')}
        value={props.search}
        onChange={(event) => props.onSearch(event.currentTarget.value)}
      />
    </header>
  );
}
