// The settings screen's building blocks: sections, switch rows, volume sliders, device lists,
// and tab bars.
import { useId, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { SELECT_ARROW } from '../../../components/select-arrow/selectArrow';
import { Slider } from '../../../components/slider/Slider';
import { Switch } from '../../../components/switch/Switch';
import { VISUALLY_HIDDEN } from '../../../components/visually-hidden/VisuallyHidden';
import { useTranslation } from '../../../lib/locale/provider';
import type { DeviceEntry } from '../../../services/devices/inventory';

export function Section({
  title,
  description,
  aside,
  children,
}: {
  title: string;
  description?: string;
  aside?: ReactNode;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <section className="settings-section" aria-labelledby={id}>
      <header className="settings-section-header">
        <div>
          <h2 id={id}>{title}</h2>
          {description && <p className="settings-muted">{description}</p>}
        </div>
        {aside}
      </header>
      <div className="settings-card">{children}</div>
    </section>
  );
}

// A row that is one switch as a whole: pressing anywhere on it turns the setting over.
export function SwitchRow({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange(checked: boolean): void;
}) {
  return (
    <Switch checked={checked} onChange={onChange} className="settings-row settings-switch-row">
      <span className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        {hint && <span className="settings-muted">{hint}</span>}
      </span>
    </Switch>
  );
}

export function Row({ label, hint, children }: { label: ReactNode; hint?: string; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <span className="settings-row-text">
        <span className="settings-row-label">{label}</span>
        {hint && <span className="settings-muted">{hint}</span>}
      </span>
      {children}
    </div>
  );
}

// A volume from 0 to 200 %, shown in percent, with a way back to 100 %.
export function VolumeSlider({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange(value: number): void;
}) {
  const t = useTranslation();
  const id = useId();
  const percent = Math.round(value * 100);
  return (
    <div className="settings-row settings-volume">
      <label className="settings-row-label" htmlFor={id}>
        {label}
      </label>
      <Slider
        id={id}
        className="settings-range"
        min={0}
        max={2}
        step={0.01}
        value={value}
        aria-label={t('settings.volumeFor', { name: label })}
        aria-valuetext={t('customVoice.progress', { percent })}
        onChange={(event) => onChange(Number(event.target.value))}
      />
      <span className="settings-volume-value">{t('customVoice.progress', { percent })}</span>
      <button
        type="button"
        className="settings-icon-button"
        aria-label={t('settings.volumeReset')}
        title={t('settings.volumeReset')}
        aria-disabled={percent === 100}
        onClick={() => percent !== 100 && onChange(1)}
      >
        <span aria-hidden="true">↺</span>
      </button>
    </div>
  );
}

export interface DeviceGroup {
  devices: readonly DeviceEntry[];
}

// A device list that refreshes the devices whenever it opens. Groups are divided by a line.
export function DeviceSelect({
  label,
  placeholder,
  value,
  groups,
  onOpen,
  onChange,
  hideLabel = false,
}: {
  label: string;
  // The section's title already names the list: the list takes the whole row.
  hideLabel?: boolean;
  placeholder: string;
  value: string;
  groups: readonly DeviceGroup[];
  onOpen(): void;
  onChange(id: string): void;
}) {
  const id = useId();
  const shown = groups.filter((group) => group.devices.length > 0);
  const known = shown.some((group) => group.devices.some((device) => device.id === value));
  return (
    <div className={`settings-row settings-device${hideLabel ? ' settings-device-wide' : ''}`}>
      <label className={hideLabel ? VISUALLY_HIDDEN : 'settings-row-label'} htmlFor={id}>
        {label}
      </label>
      <select
        id={id}
        className={`settings-select ${SELECT_ARROW}`}
        value={known ? value : ''}
        onMouseDown={onOpen}
        onKeyDown={(event) => (event.key === 'ArrowDown' || event.key === 'Enter' || event.key === ' ') && onOpen()}
        onChange={(event) => event.target.value && onChange(event.target.value)}
      >
        {!known && (
          <option value="" disabled>
            {placeholder}
          </option>
        )}
        {shown.map((group, index) => [
          index > 0 && (
            <option key={`divider-${index}`} disabled>
              ──────────
            </option>
          ),
          ...group.devices.map((device) => (
            <option key={device.id} value={device.id}>
              {device.name}
            </option>
          )),
        ])}
      </select>
    </div>
  );
}

export interface TabItem<T extends string> {
  id: T;
  label: string;
}

// A row of tabs; the arrow keys move between them (mirrored in a right-to-left layout).
export function TabBar<T extends string>({
  tabs,
  current,
  onSelect,
  label,
  idPrefix,
  compact = false,
}: {
  tabs: readonly TabItem<T>[];
  current: T;
  onSelect(tab: T): void;
  label: string;
  idPrefix: string;
  compact?: boolean;
}) {
  const list = useRef<HTMLDivElement>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    const at = tabs.findIndex((tab) => tab.id === current);
    const rtl = list.current ? getComputedStyle(list.current).direction === 'rtl' : false;
    const step = { ArrowRight: rtl ? -1 : 1, ArrowLeft: rtl ? 1 : -1 }[event.key];
    let next: number | undefined;
    if (step) next = (at + step + tabs.length) % tabs.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = tabs.length - 1;
    const tab = next === undefined ? undefined : tabs[next];
    if (!tab) return;
    event.preventDefault();
    onSelect(tab.id);
    list.current?.querySelector<HTMLElement>(`#${idPrefix}-${tab.id}`)?.focus();
  };
  return (
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus roves among its items
    <div
      ref={list}
      role="tablist"
      aria-label={label}
      className={compact ? 'settings-subtabs' : 'settings-tabs'}
      onKeyDown={onKeyDown}
    >
      {tabs.map((tab) => (
        <button
          key={tab.id}
          id={`${idPrefix}-${tab.id}`}
          type="button"
          role="tab"
          aria-selected={tab.id === current}
          aria-controls={`${idPrefix}-panel`}
          tabIndex={tab.id === current ? 0 : -1}
          className="settings-tab"
          onClick={() => onSelect(tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

export function Spinner() {
  return <span className="settings-spinner" aria-hidden="true" />;
}
