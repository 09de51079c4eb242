// The sound editor: the waveform of the file with the part to keep (handles, drags, arrow keys),
// a preview of that part, the name and the picture; saving uploads a new own sound ("add") or
// changes one ("edit"). The file and its part come from `useEditorFile`, the preview from
// `usePartPreview`; `TrimWave` draws the part and `EditorPicture` the picture.
import { useState } from 'react';
import { Modal } from '../../../components/modal/Modal';
import { useTranslation } from '../../../lib/locale/provider';
import type { LocalOwnSound } from '../../../services/soundboard/model';
import type { Preview } from '../../../services/soundboard/preview';
import { OWN_NAME_LIMIT, type EditorSave, type SaveResult } from '../api/actions';
import { useEditorFile, type EditorSource } from '../hooks/useEditorFile';
import { usePartPreview } from '../hooks/usePartPreview';
import { savedTrim } from '../state/range';
import { editorErrorKey, noticeKey } from '../state/rules';
import { EditorPicture } from './EditorPicture';
import { TrimWave } from './TrimWave';

export type { EditorSource } from '../hooks/useEditorFile';

export interface SoundEditorProps {
  mode: 'add' | 'edit';
  initialName: string;
  sound?: LocalOwnSound;
  // The file to show; a failure code when it could not be found. Read once, when the editor opens:
  // a new function from a parent's later render leaves the waveform and the chosen part as they are.
  source: () => Promise<EditorSource | { error: string }>;
  imported?: string;
  target?: EditorSave['target'];
  preview: Pick<Preview, 'toggle' | 'stop' | 'getState' | 'subscribe'>;
  // A failure code to show from the start.
  error?: string;
  onSave(save: EditorSave): Promise<SaveResult>;
  // `saved`: the sound was uploaded or changed.
  onClose(saved: boolean): void;
}

export function SoundEditor({
  mode,
  initialName,
  sound,
  source,
  imported,
  target,
  preview,
  error,
  onSave,
  onClose,
}: SoundEditorProps) {
  const t = useTranslation();
  const [name, setName] = useState(initialName.slice(0, OWN_NAME_LIMIT));
  const file = useEditorFile(source);
  const { loaded, range, setRange } = file;
  const [failure, setFailure] = useState<string | null>(error ?? null);
  const [saveFailure, setSaveFailure] = useState(error !== undefined);
  const [picture, setPicture] = useState<string | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const { playing, playPart } = usePartPreview(preview, loaded, range);

  const duration = loaded?.duration ?? 0;
  const shownPicture = picture === undefined ? (sound?.image ?? null) : picture;

  const save = async () => {
    if (!loaded || busy || !name.trim()) return;
    setBusy(true);
    setFailure(null);
    setSaveFailure(false);
    preview.stop();
    const trim = savedTrim(range, duration);
    const request: EditorSave = { mode, name: name.trim(), picture, trim: { start: trim.start, end: trim.end } };
    if (mode === 'add') {
      request.imported = imported;
      request.target = target ?? null;
    } else {
      request.sound = sound;
      request.source = loaded.source;
    }
    const result = await onSave(request);
    setBusy(false);
    if (result.ok) onClose(true);
    else {
      setFailure(result.code);
      setSaveFailure(true);
    }
  };

  const close = () => {
    if (!busy) onClose(false);
  };

  // A file that could not be read says so in place of a failure given from the start.
  const shownFailure = file.failure ?? failure;
  const failureText = shownFailure && (saveFailure ? t(editorErrorKey(shownFailure)) : t(noticeKey(shownFailure)));

  return (
    <Modal
      title={t(mode === 'add' ? 'soundboard.addSoundTitle' : 'soundboard.editSoundTitle')}
      onClose={close}
      closeLabel={t('common.close')}
      className="sb-editor"
    >
      <p className="modal-text">{t('soundboard.editorHint')}</p>
      <TrimWave loaded={loaded} range={range} busy={busy} onRange={setRange} />
      <div className="sb-editor-row">
        <button type="button" className="modal-button" disabled={!loaded || busy} onClick={playPart}>
          {t(playing ? 'soundboard.stopPart' : 'soundboard.playPart')}
        </button>
      </div>
      <label className="modal-field">
        {t('soundboard.name')}
        <input
          value={name}
          maxLength={OWN_NAME_LIMIT}
          disabled={busy}
          onChange={(event) => setName(event.currentTarget.value.slice(0, OWN_NAME_LIMIT))}
        />
      </label>
      <EditorPicture name={name || initialName} image={shownPicture} busy={busy} onPicture={setPicture} />
      {failureText && (
        <p className="modal-error" role="alert">
          {failureText}
        </p>
      )}
      <div className="modal-actions">
        <button type="button" className="modal-button" disabled={busy} onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="modal-button modal-button-primary"
          disabled={!loaded || busy || !name.trim()}
          onClick={() => void save()}
        >
          {busy ? t('common.preparing') : t('soundboard.save')}
        </button>
      </div>
    </Modal>
  );
}
