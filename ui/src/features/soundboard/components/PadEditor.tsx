// The pad editor: name, and for sound pads the volume, what the microphone does while the sound
// plays, loop and the shortcut. Every change is stored at once.
import { useState } from 'react';
import { Choice } from '../../../components/choice/Choice';
import { Modal } from '../../../components/modal/Modal';
import { ShortcutField } from '../../../components/shortcut-field/ShortcutField';
import { Slider } from '../../../components/slider/Slider';
import { Switch } from '../../../components/switch/Switch';
import type { ShortcutProblem } from '../../../lib/bridge/bridge';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { PageShortcutRegistry } from '../../../services/shortcuts/registry';
import { MIC_MODES, PAD_NAME_LIMIT, padName, type MicMode, type Pad } from '../../../services/soundboard/model';
import { gainToLinear, linearToGain, MAX_LINEAR } from '../state/volume';

const MIC_KEYS: Readonly<Record<MicMode, TranslationKey>> = {
  mix: 'soundboard.micMix',
  duck: 'soundboard.micDuck',
  replace: 'soundboard.micReplace',
};

export interface PadEditorProps {
  pad: Pad;
  problem?: ShortcutProblem | null;
  shortcuts: Pick<PageShortcutRegistry, 'suspend' | 'requestOnce'>;
  onChange(changes: Partial<Pad>): void;
  onRemove(): void;
  onReplaceFile(): void;
  onClose(): void;
}

export function PadEditor({ pad, problem, shortcuts, onChange, onRemove, onReplaceFile, onClose }: PadEditorProps) {
  const t = useTranslation();
  const [name, setName] = useState(pad.name);
  const voice = Boolean(pad.voiceId);
  const linear = gainToLinear(pad.gainDb);
  const volume = t('customVoice.progress', { percent: Math.round(linear * 100) });
  return (
    <Modal
      title={t(voice ? 'soundboard.editVoicePad' : 'soundboard.editPad')}
      onClose={onClose}
      closeLabel={t('common.close')}
      className="sb-pad-editor"
    >
      <label className="modal-field">
        {t('soundboard.name')}
        <input
          value={name}
          maxLength={PAD_NAME_LIMIT}
          onChange={(event) => {
            const next = event.currentTarget.value.slice(0, PAD_NAME_LIMIT);
            setName(next);
            onChange({ name: padName(next) });
          }}
        />
      </label>
      {voice ? (
        <p className="modal-text">{t('soundboard.voicePadHint')}</p>
      ) : (
        <>
          <label className="modal-field">
            {t('soundboard.padVolume')} · {volume}
            <Slider
              min={0}
              max={MAX_LINEAR}
              step={0.01}
              value={linear}
              aria-valuetext={volume}
              onChange={(event) => onChange({ gainDb: linearToGain(Number(event.currentTarget.value)) })}
            />
          </label>
          <fieldset className="sb-fieldset">
            <legend>{t('soundboard.whilePlaying')}</legend>
            {MIC_MODES.map((mode) => (
              <Choice
                key={mode}
                type="radio"
                name="pad-mic"
                checked={pad.mic === mode}
                onChange={() => onChange({ mic: mode })}
              >
                {t(MIC_KEYS[mode])}
              </Choice>
            ))}
          </fieldset>
          <Switch checked={pad.loop} onChange={(loop) => onChange({ loop })} className="sb-loop">
            <span className="sb-loop-text">
              {t('soundboard.loop')}
              <small className="sb-hint">{t('soundboard.loopHint')}</small>
            </span>
          </Switch>
        </>
      )}
      <ShortcutField
        label={t('soundboard.hotkey')}
        value={pad.hotkey ?? null}
        problem={problem ?? null}
        registry={shortcuts}
        onChange={(accelerator) => onChange({ hotkey: accelerator ?? undefined })}
      />
      <div className="modal-actions sb-pad-actions">
        <button type="button" className="modal-button modal-button-danger" onClick={onRemove}>
          {t('soundboard.remove')}
        </button>
        {!voice && (
          <button type="button" className="modal-button" onClick={onReplaceFile}>
            {t('soundboard.replaceFile')}
          </button>
        )}
        <button type="button" className="modal-button modal-button-primary" onClick={onClose}>
          {t('soundboard.done')}
        </button>
      </div>
    </Modal>
  );
}
