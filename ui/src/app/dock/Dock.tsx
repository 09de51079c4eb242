// The dock at the bottom of every frame route: the voice button that starts and stops the voice
// changer, the audio menu beside it, the quality menu (or, for the pitch effect, the pitch
// popover; none for the other effects, which sound the same in every mode), the hear-yourself
// switch and the sounds button with its soundboard popover.
import { useEffect, useId, useRef, type ReactNode, type RefObject } from 'react';
import { useStore } from 'zustand';
import { Switch } from '../../components/switch/Switch';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import { isEffectOnlyVoice, voiceDisplayName, type VoiceEntry } from '../../services/api/library';
import { shownPicture, usePictureCache } from '../../services/api/picture-cache';
import type { ReferenceOverride } from '../../services/dev-overrides/overrides';
import type { RunControl } from '../../services/run-control/run-control';
import { padsOf } from '../../services/soundboard/model';
import type { Soundboard } from '../../services/soundboard/soundboard';
import type { VoiceChangerController } from '../../services/voice-changer/controller';
import { ChevronIcon, CloseIcon, HeadphonesIcon, PitchIcon, QualityIcon, SoundsIcon } from '../icons';
import { usePopover, type Popover } from '../popover';
import { useShellDeps } from '../shell-deps';
import { AudioMenu } from './AudioMenu';
import { PitchPopover, QualityMenu, qualityModeOf } from './QualityMenu';
import { SoundsPopover } from './SoundsPopover';
import { pitchText, SIZING_ACTIONS, SIZING_LABELS, voiceButtonView } from './voice-button';

export const PITCH_VOICE_ID = 'fx_pitch';
const VOICE_IMAGE_SIZE = 44;
// A voice without a picture of its own shows the product's default one.
const DEFAULT_PICTURE_VOICE: VoiceEntry = { id: '', isCustom: true };

export interface DockProps {
  controller: VoiceChangerController;
  runControl: RunControl;
  referenceOverride: ReferenceOverride | null;
  navigate(path: string): void;
  soundboard: Soundboard;
}

// A button with the popover it opens; the popover stays while it animates out.
function Anchored({
  popover,
  around,
  className = '',
  children,
}: {
  popover: Popover;
  around: RefObject<HTMLDivElement | null>;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div ref={around} className={`dock-anchor ${className}`} data-closing={popover.closing || undefined}>
      {children}
    </div>
  );
}

// The current state's text in a cell as wide as the widest of `sizing`, which stand unseen in the
// same cell; `mark` goes before the current text, with room kept for it in the others. A current
// text outside `sizing` is cut to that width.
function StateText({
  sizing,
  current,
  mark,
  className,
}: {
  sizing: readonly TranslationKey[];
  current: TranslationKey;
  mark?: ReactNode;
  className: string;
}) {
  const t = useTranslation();
  const keys = sizing.includes(current) ? sizing : [...sizing, current];
  return (
    <span className={`dock-state-text ${className}`}>
      {keys.map((key) =>
        key === current ? (
          <span key={key} className="dock-state" data-cut={!sizing.includes(key) || undefined}>
            {mark !== undefined && <span className="dock-state-mark">{mark}</span>}
            <span className="dock-state-words">{t(key)}</span>
          </span>
        ) : (
          <span key={key} className="dock-state" aria-hidden="true">
            {mark !== undefined && <span className="dock-state-mark" />}
            <span className="dock-state-words">{t(key)}</span>
          </span>
        ),
      )}
    </span>
  );
}

function VoiceButton({ controller, runControl, referenceOverride }: Omit<DockProps, 'navigate' | 'soundboard'>) {
  const t = useTranslation();
  const { accountStore } = useShellDeps();
  const nameId = useId();
  const state = useStore(controller, (value) => value.status.state);
  const busy = useStore(controller, (value) => value.isBusyAction);
  const canStart = useStore(controller, (value) => value.canStart);
  const canStop = useStore(controller, (value) => value.canStop);
  const optimizing = useStore(controller, (value) => value.engineStatus?.optimizing === true);
  const selectedId = useStore(runControl, (value) => value.selectedVoiceId);
  const voice = useStore(accountStore, (value) => value.voiceLibrary.find((entry) => entry.id === selectedId));
  const images = usePictureCache((cache) => cache.images);

  const hasVoice = selectedId !== '' || (referenceOverride?.refWav.trim() ?? '') !== '';
  const view = voiceButtonView({ state, busy, optimizing, hasVoice, canStart, canStop });
  const action = t(view.action);
  const pending = state === 'starting' || state === 'stopping';
  // Never disabled outright: the button keeps the focus while the voice starts or stops, so the
  // next Enter stops it again.
  return (
    <button
      type="button"
      className="dock-voice-button"
      data-state={state}
      aria-disabled={view.disabled}
      aria-label={t('dock.actionAria', { action })}
      aria-describedby={nameId}
      onClick={() => !view.disabled && void runControl.getState().toggleVoiceChanger('ui')}
    >
      <span className="dock-voice-picture">
        <img
          src={shownPicture(voice ?? DEFAULT_PICTURE_VOICE, VOICE_IMAGE_SIZE, images)}
          alt=""
          width={VOICE_IMAGE_SIZE}
          height={VOICE_IMAGE_SIZE}
        />
      </span>
      <span className="dock-voice-text">
        <StateText sizing={SIZING_LABELS} current={view.label} className="dock-voice-label" />
        <span id={nameId} className="dock-voice-name" dir="auto">
          {voice ? voiceDisplayName(voice, t) : t('voice.manualSample')}
        </span>
      </span>
      <StateText
        sizing={SIZING_ACTIONS}
        current={view.action}
        className="dock-voice-action"
        mark={<span className={pending ? 'shell-spinner' : 'dock-voice-action-dot'} aria-hidden="true" />}
      />
    </button>
  );
}

function HearYourself({ controller }: { controller: VoiceChangerController }) {
  const t = useTranslation();
  const detailId = useId();
  const enabled = useStore(controller, (value) => value.config.monitorEnabled);
  const anyDevice = useStore(controller, (value) => value.availableMonitorDevices.length > 0);
  const device = useStore(controller, (value) => value.selectedMonitorDeviceName);
  const on = enabled && anyDevice;
  const detail = device ? t('dock.monitorThrough', { device }) : t('dock.monitorDefault');
  return (
    <Switch
      checked={on}
      aria-label={t('dock.hearYourself')}
      aria-describedby={detailId}
      className="dock-control dock-switch"
      data-tip={detail}
      onChange={() => controller.getState().toggleMonitoring()}
    >
      <HeadphonesIcon />
      <span className="dock-control-text">
        <span className="dock-control-label">{t('dock.hearYourself')}</span>
        <span id={detailId} className="dock-control-detail">
          {detail}
        </span>
      </span>
      <span className="dock-switch-state" aria-hidden="true">
        {t(on ? 'common.on' : 'common.off')}
      </span>
    </Switch>
  );
}

function QualityControl({ controller, runControl }: { controller: VoiceChangerController; runControl: RunControl }) {
  const t = useTranslation();
  const around = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const popover = usePopover({ around, trigger });
  const { accountStore } = useShellDeps();
  const selectedId = useStore(runControl, (value) => value.selectedVoiceId);
  const pitchVoice = selectedId === PITCH_VOICE_ID;
  const effectOnly = useStore(accountStore, (value) =>
    isEffectOnlyVoice(value.voiceLibrary.find((entry) => entry.id === selectedId)),
  );
  const mode = useStore(controller, (value) => value.config.qualityMode);
  const pitch = useStore(controller, (value) => value.config.pitchSemitones);
  if (effectOnly && !pitchVoice) return null;
  const label = pitchVoice ? t('dock.pitch') : t('dock.voiceQuality');
  const value = pitchVoice ? pitchText(pitch, t('dock.pitchYourVoice')) : t(qualityModeOf(mode).short);
  return (
    <Anchored popover={popover} around={around} className="dock-anchor-end">
      <button
        ref={trigger}
        type="button"
        className="dock-control dock-menu-button"
        aria-haspopup={pitchVoice ? 'dialog' : 'menu'}
        aria-expanded={popover.open && !popover.closing}
        aria-label={`${label}: ${value}`}
        onClick={popover.toggle}
      >
        {pitchVoice ? <PitchIcon /> : <QualityIcon />}
        <span className="dock-control-text">
          <span className="dock-control-label">{label}</span>
          <span className="dock-control-detail">{value}</span>
        </span>
        <ChevronIcon size={15} />
      </button>
      {popover.open &&
        (pitchVoice ? (
          <PitchPopover controller={controller} />
        ) : (
          <QualityMenu controller={controller} close={() => popover.close({ focus: true })} />
        ))}
    </Anchored>
  );
}

function SoundsControl({
  navigate,
  soundboard,
  runControl,
}: Pick<DockProps, 'navigate' | 'soundboard' | 'runControl'>) {
  const t = useTranslation();
  const around = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const popover = usePopover({ around, trigger });
  // The first time the user has pads, a hint points at the button until closed or opened.
  const hint = useStore(soundboard.store, (state) => !state.dockHintSeen && padsOf(state.boards).length > 0);
  // The catalog fills the starter board; the catalog's own state records a failed load.
  useEffect(() => void soundboard.loadCatalog().catch(() => undefined), [soundboard]);
  return (
    <Anchored popover={popover} around={around} className="dock-anchor-end">
      <button
        ref={trigger}
        type="button"
        className="dock-control dock-sounds-button"
        aria-label={t('nav.sounds')}
        // The tooltip gives way to the popover it opens.
        data-tip={popover.open ? undefined : t('nav.sounds')}
        aria-haspopup="dialog"
        aria-expanded={popover.open && !popover.closing}
        onClick={popover.toggle}
      >
        <SoundsIcon />
        <span className="dock-control-label">{t('nav.sounds')}</span>
      </button>
      {hint && !popover.open && (
        <div className="sounds-hint" role="note">
          <p>{t('soundboard.dockHint')}</p>
          <button
            type="button"
            className="shell-icon-button"
            aria-label={t('common.close')}
            onClick={() => soundboard.store.getState().setDockHintSeen()}
          >
            <CloseIcon size={14} />
          </button>
        </div>
      )}
      {popover.open && (
        <SoundsPopover
          soundboard={soundboard}
          runControl={runControl}
          navigate={navigate}
          close={() => popover.close({ focus: true })}
        />
      )}
    </Anchored>
  );
}

export function Dock({ controller, runControl, referenceOverride, navigate, soundboard }: DockProps) {
  const t = useTranslation();
  const around = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const audio = usePopover({ around, trigger });
  return (
    <footer className="dock" data-testid="dock">
      <div className="dock-voice">
        <VoiceButton controller={controller} runControl={runControl} referenceOverride={referenceOverride} />
        <Anchored popover={audio} around={around} className="dock-anchor-end">
          <button
            ref={trigger}
            type="button"
            className="dock-chevron"
            aria-label={t('dock.audioSettings')}
            aria-haspopup="menu"
            aria-expanded={audio.open && !audio.closing}
            onClick={audio.toggle}
          >
            <ChevronIcon />
          </button>
          {audio.open && (
            <AudioMenu controller={controller} navigate={navigate} close={() => audio.close({ focus: true })} />
          )}
        </Anchored>
      </div>
      <div className="dock-controls">
        <QualityControl controller={controller} runControl={runControl} />
        <HearYourself controller={controller} />
        <SoundsControl navigate={navigate} soundboard={soundboard} runControl={runControl} />
      </div>
    </footer>
  );
}
