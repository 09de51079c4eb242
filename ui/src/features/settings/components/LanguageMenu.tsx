// The language list: "System default" and the 22 languages, each with its flag. A button opens
// a list box; the arrow keys, Home and End move, Enter or Space chooses, Escape closes.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { SELECT_ARROW } from '../../../components/select-arrow/selectArrow';
import { flagUrl } from '../../../lib/locale/flags';
import { LANGUAGES, type LocalePreference } from '../../../lib/locale/languages';
import { useI18n } from '../../../lib/locale/provider';

// The list's largest height (settings.css), and the room it wants below the button.
const LIST_HEIGHT = 330;
// Its gap to the button and to the edge of what shows it.
const LIST_GAP = 6;
const EDGE_MARGIN = 8;

// The part of the window in which the element shows: the window, narrowed by every ancestor
// that scrolls or clips (the settings panel below its tab bar).
function visibleBand(element: HTMLElement): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    if (getComputedStyle(parent).overflowY === 'visible') continue;
    const box = parent.getBoundingClientRect();
    top = Math.max(top, box.top);
    bottom = Math.min(bottom, box.bottom);
  }
  return { top, bottom };
}

interface Choice {
  value: LocalePreference;
  name: string;
  flag: string | null;
}

export function LanguageMenu({ label }: { label: string }) {
  const { preference, setPreference, t } = useI18n();
  const choices: Choice[] = [
    { value: 'system', name: t('language.system'), flag: null },
    ...LANGUAGES.map(({ code, name }) => ({ value: code, name, flag: flagUrl(code) })),
  ];
  const [open, setOpen] = useState(false);
  // Opens upward when there is more room above the button than below it, and never taller than
  // the room on its side.
  const [place, setPlace] = useState<{ upward: boolean; height: number }>({ upward: false, height: LIST_HEIGHT });
  const [active, setActive] = useState(0);
  const id = useId();
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const chosen = choices.find((choice) => choice.value === preference) ?? choices[0]!;

  useEffect(() => {
    const box = list.current;
    if (!open || !box) return;
    box.focus({ preventScroll: true });
    // Only the list scrolls to the active row: the panel behind it stays where it is.
    const row = box.querySelector<HTMLElement>(`[data-index="${active}"]`);
    if (!row) return;
    const bottom = row.offsetTop + row.offsetHeight;
    if (row.offsetTop < box.scrollTop) box.scrollTop = row.offsetTop;
    else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = bottom - box.clientHeight;
  }, [open, active]);

  // A press outside closes the list, and so does a scroll of what holds it: the list was placed
  // in the room it had, and would slide under the tab bar.
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!wrapper.current?.contains(event.target as Node)) setOpen(false);
    };
    const scrolled = (event: Event) => {
      if (event.target instanceof Node && event.target.contains(wrapper.current)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    // From the next frame on: a scroll made before the list opened (the button brought into
    // view) is reported in the frame after it and must not close the list.
    let frame = requestAnimationFrame(() => {
      frame = 0;
      document.addEventListener('scroll', scrolled, true);
    });
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('scroll', scrolled, true);
    };
  }, [open]);

  const show = () => {
    if (button.current) {
      const box = button.current.getBoundingClientRect();
      const band = visibleBand(button.current);
      const below = band.bottom - box.bottom - LIST_GAP - EDGE_MARGIN;
      const above = box.top - band.top - LIST_GAP - EDGE_MARGIN;
      const upward = below < LIST_HEIGHT && above > below;
      setPlace({ upward, height: Math.max(0, Math.min(LIST_HEIGHT, upward ? above : below)) });
    }
    setActive(Math.max(0, choices.indexOf(chosen)));
    setOpen(true);
  };
  const choose = (choice: Choice | undefined) => {
    if (choice) setPreference(choice.value);
    setOpen(false);
    button.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const moves: Record<string, number> = {
      ArrowDown: active + 1,
      ArrowUp: active - 1,
      Home: 0,
      End: choices.length - 1,
    };
    if (event.key in moves) {
      setActive(Math.min(choices.length - 1, Math.max(0, moves[event.key]!)));
    } else if (event.key === 'Enter' || event.key === ' ') {
      choose(choices[active]);
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      setOpen(false);
      if (event.key === 'Escape') button.current?.focus();
    } else {
      return;
    }
    event.preventDefault();
  };

  return (
    <div ref={wrapper} className="settings-language">
      <button
        ref={button}
        type="button"
        className={`settings-select settings-language-button ${SELECT_ARROW}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={`${label}: ${chosen.name}`}
        onClick={() => (open ? setOpen(false) : show())}
        onKeyDown={(event) => event.key === 'ArrowDown' && (event.preventDefault(), show())}
      >
        <Flag choice={chosen} />
        <span>{chosen.name}</span>
      </button>
      {open && (
        <ul
          ref={list}
          id={`${id}-list`}
          role="listbox"
          tabIndex={-1}
          aria-label={label}
          aria-activedescendant={`${id}-${active}`}
          className={`settings-language-list${place.upward ? ' settings-language-up' : ''}`}
          style={{ maxBlockSize: place.height }}
          onKeyDown={onKeyDown}
        >
          {choices.map((choice, index) => (
            // eslint-disable-next-line jsx-a11y/click-events-have-key-events -- the listbox takes the keys
            <li
              key={choice.value}
              id={`${id}-${index}`}
              data-index={index}
              role="option"
              aria-selected={choice.value === preference}
              className={`settings-language-option${index === active ? ' settings-language-active' : ''}`}
              onPointerEnter={() => setActive(index)}
              onClick={() => choose(choice)}
            >
              <Flag choice={choice} />
              <span lang={choice.value === 'system' ? undefined : choice.value}>{choice.name}</span>
              {choice.value === preference && (
                <span className="settings-language-tick" aria-hidden="true">
                  ✓
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Flag({ choice }: { choice: Choice }) {
  if (!choice.flag) {
    return (
      <span className="settings-flag settings-flag-system" aria-hidden="true">
        ◎
      </span>
    );
  }
  return <img className="settings-flag" src={choice.flag} alt="" width={24} height={18} />;
}
