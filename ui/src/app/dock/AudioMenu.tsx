// The dock's audio menu: submenus for the microphone, the voice changer's output and the
// hear-yourself device, the hear-yourself volume, and a way to the audio settings. Submenus open
// toward the inline end: the arrow key toward them opens them, up and down move with wrap-around,
// Home and End jump, the opposite arrow or Escape close the submenu only.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { Slider } from '../../components/slider/Slider';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import type { DeviceEntry } from '../../services/devices/inventory';
import { outputMenuGroups } from '../../services/devices/matching';
import type { VoiceChangerState } from '../../services/voice-changer/controller';
import { CheckIcon, ChevronEndIcon, HeadphonesIcon, MicIcon, SettingsIcon, SpeakerIcon } from '../icons';
import { useKeptAboveNotices } from './above-notices';
import { menuItems, moveFocus, towardEnd } from './menu-keys';

export const SUBMENU_MAX_HEIGHT = 260;
// Kept between a submenu and the window's edges, and between a submenu and its menu.
const WINDOW_MARGIN = 8;
const SUBMENU_GAP = 6;

// Where a submenu goes (viewport pixels): beside its item, at most 260 px high and the window's
// height less 16 px, moved up so that it ends no lower than the audio menu and at least 8 px
// above the window's bottom.
export function submenuPlacement({
  itemTop,
  menuBottom,
  windowHeight,
  contentHeight,
}: {
  itemTop: number;
  menuBottom: number;
  windowHeight: number;
  contentHeight: number;
}): { top: number; maxHeight: number } {
  const maxHeight = Math.min(SUBMENU_MAX_HEIGHT, windowHeight - 2 * WINDOW_MARGIN);
  const bottom = Math.min(menuBottom, windowHeight - WINDOW_MARGIN);
  return { top: Math.min(itemTop, bottom - Math.min(contentHeight, maxHeight)), maxHeight };
}

type SubmenuId = 'input' | 'output' | 'monitor';

interface Choice {
  device: DeviceEntry;
  checked: boolean;
}

interface SubmenuProps {
  id: SubmenuId;
  label: string;
  // Groups of devices, divided by a line.
  groups: readonly (readonly Choice[])[];
  item: HTMLElement | null;
  menu: HTMLElement | null;
  onChoose(id: string): void;
  // Closes the submenu and hands the focus back to its item.
  onLeave(): void;
  focusOnOpen: boolean;
}

function Submenu({ id, label, groups, item, menu, onChoose, onLeave, focusOnOpen }: SubmenuProps) {
  const list = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; maxHeight: number; flip: boolean } | null>(null);
  const name = `audio-${id}`;

  // Measured after every render (the list's content and the window move it); an equal place renders nothing.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- no dependency list on purpose: see above
  useLayoutEffect(() => {
    if (!item || !menu || !list.current) return;
    const menuBox = menu.getBoundingClientRect();
    const { top, maxHeight } = submenuPlacement({
      itemTop: item.getBoundingClientRect().top,
      menuBottom: menuBox.bottom,
      windowHeight: window.innerHeight,
      contentHeight: list.current.scrollHeight,
    });
    // Toward the inline end when the window has room there, else toward the other side.
    const width = list.current.offsetWidth + SUBMENU_GAP + WINDOW_MARGIN;
    const room = towardEnd(menu) === 'ArrowRight' ? window.innerWidth - menuBox.right : menuBox.left;
    const next = { top: top - menuBox.top, maxHeight, flip: room < width };
    setPlace((current) =>
      current?.top === next.top && current.maxHeight === next.maxHeight && current.flip === next.flip ? current : next,
    );
  });

  // Once placed (a hidden list takes no focus), the chosen device or the first has the focus.
  const placed = place !== null;
  useEffect(() => {
    if (!focusOnOpen || !placed) return;
    const items = menuItems(list.current, name);
    (items.find((entry) => entry.getAttribute('aria-checked') === 'true') ?? items[0])?.focus();
  }, [focusOnOpen, placed, name]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const away = towardEnd(event.currentTarget) === 'ArrowRight' ? 'ArrowLeft' : 'ArrowRight';
    if (event.key === 'Escape' || event.key === away) onLeave();
    else if (event.key === 'ArrowRight' || event.key === 'ArrowLeft') {
      // The arrow toward the inline end leads nowhere further.
    } else if (!moveFocus(menuItems(list.current, name), event.key)) return;
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus roves among its items
    <div
      ref={list}
      className={`audio-submenu${place?.flip ? ' audio-submenu-flipped' : ''}`}
      role="menu"
      aria-label={label}
      style={
        place ? { insetBlockStart: `${place.top}px`, maxBlockSize: `${place.maxHeight}px` } : { visibility: 'hidden' }
      }
      onKeyDown={onKeyDown}
    >
      {groups
        .filter((group) => group.length > 0)
        .map((group, index) => [
          index > 0 && <div key={`divider-${index}`} className="menu-divider" role="separator" />,
          ...group.map(({ device, checked }) => (
            <button
              key={device.id}
              type="button"
              role="menuitemradio"
              aria-checked={checked}
              data-menu-item={name}
              className="menu-item"
              onClick={() => onChoose(device.id)}
            >
              <span className="menu-item-check">{checked && <CheckIcon size={15} />}</span>
              <span className="menu-item-label">{device.name}</span>
            </button>
          )),
        ])}
    </div>
  );
}

export interface AudioMenuProps {
  controller: StoreApi<VoiceChangerState>;
  navigate(path: string): void;
  close(): void;
}

export function AudioMenu({ controller, navigate, close }: AudioMenuProps) {
  const t = useTranslation();
  const config = useStore(controller, (state) => state.config);
  const inputs = useStore(controller, (state) => state.inputDevices);
  const outputs = useStore(controller, (state) => state.outputDevices);
  const monitors = useStore(controller, (state) => state.availableMonitorDevices);
  const menu = useRef<HTMLDivElement>(null);
  const items = useRef<Partial<Record<SubmenuId, HTMLButtonElement | null>>>({});
  const [open, setOpen] = useState<{ id: SubmenuId; byKey: boolean } | null>(null);
  useKeptAboveNotices(menu);

  // Opening the menu refreshes the devices quietly, and puts the focus on its first item.
  useEffect(() => {
    void controller.getState().refreshDevices({ silent: true });
    menuItems(menu.current, 'audio')[0]?.focus();
  }, [controller]);

  const { updateConfig, setMonitoringDevice, setVolumes } = controller.getState();
  const choices = (devices: readonly DeviceEntry[], current: string): Choice[] =>
    devices.map((device) => ({ device, checked: device.id === current }));
  const outputGroups = outputMenuGroups(outputs);
  const submenus: {
    id: SubmenuId;
    label: TranslationKey;
    placeholder: TranslationKey;
    icon: ReactNode;
    groups: Choice[][];
    choose(id: string): void;
  }[] = [
    {
      id: 'input',
      label: 'settings.microphone',
      placeholder: 'settings.selectMicrophone',
      icon: <MicIcon />,
      groups: [choices(inputs, config.inputDevice)],
      choose: (id) => updateConfig('inputDevice', id),
    },
    {
      id: 'output',
      label: 'settings.output',
      placeholder: 'settings.selectOutput',
      icon: <SpeakerIcon />,
      groups: [choices(outputGroups.virtual, config.outputDevice), choices(outputGroups.other, config.outputDevice)],
      choose: (id) => updateConfig('outputDevice', id),
    },
  ];
  if (monitors.length > 0) {
    submenus.push({
      id: 'monitor',
      label: 'dock.hearYourself',
      placeholder: 'settings.selectMonitor',
      icon: <HeadphonesIcon />,
      groups: [choices(monitors, config.monitorDevice)],
      choose: setMonitoringDevice,
    });
  }

  const leave = (id: SubmenuId) => {
    setOpen(null);
    items.current[id]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target instanceof HTMLInputElement) return;
    const id = target.dataset['submenu'] as SubmenuId | undefined;
    if (id && event.key === towardEnd(event.currentTarget)) {
      setOpen({ id, byKey: true });
    } else if (!moveFocus(menuItems(menu.current, 'audio'), event.key)) {
      return;
    }
    event.preventDefault();
  };

  const percent = Math.round(config.monitorVolume * 100);
  return (
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus roves among its items
    <div
      ref={menu}
      className="dock-popover audio-menu"
      role="menu"
      aria-label={t('dock.audioSettings')}
      onKeyDown={onKeyDown}
    >
      {submenus.map((submenu) => {
        const names = submenu.groups.flat();
        const chosen = names.find((choice) => choice.checked)?.device.name;
        const expanded = open?.id === submenu.id;
        return (
          <div key={submenu.id} className="audio-menu-entry">
            <button
              ref={(element) => void (items.current[submenu.id] = element)}
              type="button"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={expanded}
              aria-disabled={names.length === 0 || undefined}
              data-menu-item="audio"
              data-submenu={submenu.id}
              className={`menu-item audio-menu-item${expanded ? ' menu-item-open' : ''}`}
              // Pointing at an entry opens its submenu, and a press keeps it open.
              onClick={() => names.length > 0 && !expanded && setOpen({ id: submenu.id, byKey: false })}
              onPointerEnter={() => names.length > 0 && !expanded && setOpen({ id: submenu.id, byKey: false })}
            >
              <span className="menu-item-icon">{submenu.icon}</span>
              <span className="audio-menu-text">
                <span className="menu-item-label">{t(submenu.label)}</span>
                <span className="audio-menu-value">{chosen ?? t(submenu.placeholder)}</span>
              </span>
              <ChevronEndIcon size={15} />
            </button>
            {expanded && (
              <Submenu
                id={submenu.id}
                label={t(submenu.label)}
                groups={submenu.groups}
                item={items.current[submenu.id] ?? null}
                menu={menu.current}
                focusOnOpen={open.byKey}
                onChoose={(id) => {
                  submenu.choose(id);
                  leave(submenu.id);
                }}
                onLeave={() => leave(submenu.id)}
              />
            )}
          </div>
        );
      })}
      {monitors.length > 0 && (
        <label className="audio-menu-volume">
          <span className="audio-menu-volume-label">{t('settings.volume')}</span>
          <Slider
            min={0}
            max={2}
            step={0.01}
            value={config.monitorVolume}
            aria-label={t('settings.volumeFor', { name: t('dock.hearYourself') })}
            aria-valuetext={t('customVoice.progress', { percent })}
            onChange={(event) => setVolumes({ monitorVolume: Number(event.target.value) })}
          />
          <span className="audio-menu-volume-value">{t('customVoice.progress', { percent })}</span>
        </label>
      )}
      <div className="menu-divider" role="separator" />
      <button
        type="button"
        role="menuitem"
        data-menu-item="audio"
        className="menu-item"
        onClick={() => {
          close();
          navigate('/settings#audio');
        }}
      >
        <span className="menu-item-icon">
          <SettingsIcon />
        </span>
        <span className="menu-item-label">{t('dock.audioSettings')}</span>
      </button>
    </div>
  );
}
