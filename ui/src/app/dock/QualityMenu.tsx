// The dock's quality menu (three modes, each with what it is good for) and, for the pitch
// effect, the pitch popover in its place.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { QualityMode } from '../../lib/bridge/types';
import { Slider } from '../../components/slider/Slider';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import type { VoiceChangerState } from '../../services/voice-changer/controller';
import { CheckIcon } from '../icons';
import { useKeptAboveNotices } from './above-notices';
import { menuItems, moveFocus } from './menu-keys';
import { pitchText } from './voice-button';

export const QUALITY_MODES: readonly {
  mode: QualityMode;
  label: TranslationKey;
  short: TranslationKey;
  description: TranslationKey;
}[] = [
  { mode: 'adaptive', label: 'dock.adaptive', short: 'dock.adaptive', description: 'dock.adaptiveDescription' },
  {
    mode: 'high-quality',
    label: 'dock.highQuality',
    short: 'dock.highQualityShort',
    description: 'dock.highQualityDescription',
  },
  {
    mode: 'low-latency',
    label: 'dock.lowLatency',
    short: 'dock.lowLatencyShort',
    description: 'dock.lowLatencyDescription',
  },
];

export function qualityModeOf(mode: string) {
  return QUALITY_MODES.find((entry) => entry.mode === mode) ?? QUALITY_MODES[0]!;
}

export function QualityMenu({ controller, close }: { controller: StoreApi<VoiceChangerState>; close(): void }) {
  const t = useTranslation();
  const current = useStore(controller, (state) => state.config.qualityMode);
  const menu = useRef<HTMLDivElement>(null);
  useKeptAboveNotices(menu);

  useEffect(() => {
    const items = menuItems(menu.current, 'quality');
    (items.find((item) => item.getAttribute('aria-checked') === 'true') ?? items[0])?.focus();
  }, []);

  const choose = (mode: QualityMode) => {
    if (mode !== current) controller.getState().updateConfig('qualityMode', mode);
    close();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (moveFocus(menuItems(menu.current, 'quality'), event.key)) event.preventDefault();
  };

  return (
    // eslint-disable-next-line jsx-a11y/interactive-supports-focus -- focus roves among its items
    <div
      ref={menu}
      className="dock-popover quality-menu"
      role="menu"
      aria-label={t('dock.voiceQuality')}
      onKeyDown={onKeyDown}
    >
      <p className="dock-popover-title">{t('dock.choosePriority')}</p>
      {QUALITY_MODES.map(({ mode, label, description }) => (
        <button
          key={mode}
          type="button"
          role="menuitemradio"
          aria-checked={mode === current}
          data-menu-item="quality"
          className="menu-item quality-option"
          onClick={() => choose(mode)}
        >
          <span className="quality-option-text">
            <span className="menu-item-label">{t(label)}</span>
            <span className="quality-option-description">{t(description)}</span>
          </span>
          <span className="menu-item-check">{mode === current && <CheckIcon size={16} />}</span>
        </button>
      ))}
    </div>
  );
}

export const PITCH_RANGE = 12;

export function PitchPopover({ controller }: { controller: StoreApi<VoiceChangerState> }) {
  const t = useTranslation();
  const pitch = useStore(controller, (state) => state.config.pitchSemitones);
  const box = useRef<HTMLDivElement>(null);
  const slider = useRef<HTMLInputElement>(null);
  useKeptAboveNotices(box);
  const shown = pitchText(pitch, t('dock.pitchYourVoice'));
  const setPitch = (value: number) => controller.getState().setPitch(value);

  useEffect(() => slider.current?.focus(), []);

  return (
    <div ref={box} className="dock-popover pitch-popover" role="dialog" aria-label={t('dock.pitch')}>
      <div className="pitch-header">
        <div>
          <p className="dock-popover-title">{t('dock.pitch')}</p>
          <p className="pitch-hint">{t('dock.pitchHint')}</p>
        </div>
        <output className="pitch-value" aria-live="polite">
          {shown}
        </output>
      </div>
      <Slider
        ref={slider}
        className="pitch-slider"
        min={-PITCH_RANGE}
        max={PITCH_RANGE}
        step={1}
        value={pitch}
        aria-label={t('dock.pitch')}
        aria-valuetext={shown}
        onChange={(event) => setPitch(Number(event.target.value))}
      />
      <button
        type="button"
        className="shell-button shell-button-small pitch-reset"
        aria-disabled={pitch === 0}
        onClick={() => pitch !== 0 && setPitch(0)}
      >
        {t('dock.pitchReset')}
      </button>
    </div>
  );
}
