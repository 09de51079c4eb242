// The soundboard's smaller dialogs: messages, a new board, replacing a pad of a full board, the
// report, sharing an own sound or a board, and the mature-content question.
import { useState } from 'react';
import { Choice } from '../../../components/choice/Choice';
import { ErrorLine, useOutcome, type Outcome } from '../../../components/modal/ConfirmDialog';
import { Modal } from '../../../components/modal/Modal';
import { cutName, NAME_CUT } from '../../../components/name-cut/name-cut';
import { ReportFields } from '../../../components/report-fields/ReportFields';
import { formatList } from '../../../lib/locale/numbers';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import type { ReportReason } from '../../../services/api/community';
import { BOARD_NAME_LIMIT, type Slot } from '../../../services/soundboard/model';
import type { Requirement } from '../state/rules';
import { TileFace } from './SoundTile';

export function MessageDialog({
  title,
  body,
  onClose,
  action,
}: {
  title: string;
  body: string;
  onClose(): void;
  action?: { label: string; run(): void };
}) {
  const t = useTranslation();
  return (
    <Modal title={title} onClose={onClose} closeLabel={t('common.close')}>
      <p className="modal-text">{body}</p>
      <div className="modal-actions">
        {action && (
          <button type="button" className="modal-button" onClick={action.run}>
            {action.label}
          </button>
        )}
        <button type="button" className="modal-button modal-button-primary" onClick={onClose}>
          {t('common.done')}
        </button>
      </div>
    </Modal>
  );
}

export function CreateBoardDialog({ onCreate, onClose }: { onCreate(name: string): void; onClose(): void }) {
  const t = useTranslation();
  const [name, setName] = useState(() => t('soundboard.defaultBoardName'));
  const create = () => name.trim() && onCreate(name.trim());
  return (
    <Modal title={t('soundboard.newBoard')} onClose={onClose} closeLabel={t('common.close')}>
      <form
        className="sb-form"
        onSubmit={(event) => {
          event.preventDefault();
          create();
        }}
      >
        <label className="modal-field">
          {t('soundboard.boardName')}
          <input
            value={name}
            maxLength={BOARD_NAME_LIMIT}
            onChange={(event) => setName(event.currentTarget.value.slice(0, BOARD_NAME_LIMIT))}
          />
        </label>
        <div className="modal-actions">
          <button type="button" className="modal-button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="modal-button modal-button-primary" disabled={!name.trim()}>
            {t('soundboard.create')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function ReplaceDialog({
  pads,
  file,
  onChoose,
  onClose,
}: {
  pads: readonly Slot[];
  file: boolean;
  onChoose(index: number): void;
  onClose(): void;
}) {
  const t = useTranslation();
  return (
    <Modal title={t('soundboard.replaceTitle')} onClose={onClose} closeLabel={t('common.close')} className="sb-replace">
      <p className="modal-text">{t(file ? 'soundboard.replaceHintFile' : 'soundboard.replaceHint')}</p>
      <div className="sb-replace-grid">
        {pads.map((pad, index) =>
          pad ? (
            <button
              key={pad.id}
              type="button"
              className="sb-replace-pad"
              aria-label={`${t('soundboard.replacePad')}: ${pad.name}`}
              onClick={() => onChoose(index)}
            >
              <TileFace name={pad.name} />
              <span className={NAME_CUT} dir="auto">
                {pad.name}
              </span>
            </button>
          ) : null,
        )}
      </div>
    </Modal>
  );
}

export function ReportDialog({
  onSend,
  onClose,
}: {
  onSend(reason: ReportReason, note: string): Promise<Outcome>;
  onClose(): void;
}) {
  const t = useTranslation();
  const [reason, setReason] = useState<ReportReason | null>(null);
  const [note, setNote] = useState('');
  const { busy, error, run } = useOutcome();
  const close = () => !busy && onClose();
  return (
    <Modal title={t('community.reportTitle')} onClose={close} closeLabel={t('common.close')}>
      <p className="modal-text">{t('community.reportHint')}</p>
      <ReportFields reason={reason} note={note} busy={busy} onReason={setReason} onNote={setNote} />
      <ErrorLine text={error} />
      <div className="modal-actions">
        <button type="button" className="modal-button" disabled={busy} onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="modal-button modal-button-primary"
          disabled={busy || !reason}
          onClick={() => reason && void run(() => onSend(reason, note))}
        >
          {t('community.reportSubmit')}
        </button>
      </div>
    </Modal>
  );
}

export interface PublishDialogProps {
  title: string;
  hint: string;
  consent: string;
  // Unmet requirements keep the consent box disabled.
  requirements?: readonly string[];
  onPublish(): Promise<Outcome>;
  onClose(): void;
}

export function PublishDialog({ title, hint, consent, requirements = [], onPublish, onClose }: PublishDialogProps) {
  const t = useTranslation();
  const [agreed, setAgreed] = useState(false);
  const { busy, error, run } = useOutcome();
  const blocked = requirements.length > 0;
  const close = () => !busy && onClose();
  return (
    <Modal title={title} onClose={close} closeLabel={t('common.close')}>
      <p className="modal-text">{hint}</p>
      {blocked && (
        <ul className="sb-requirements" aria-label={title}>
          {requirements.map((text) => (
            <li key={text}>{text}</li>
          ))}
        </ul>
      )}
      <Choice
        type="checkbox"
        checked={agreed && !blocked}
        disabled={blocked || busy}
        onChange={(event) => setAgreed(event.currentTarget.checked)}
      >
        {consent}
      </Choice>
      <ErrorLine text={error} />
      <div className="modal-actions">
        <button type="button" className="modal-button" disabled={busy} onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="modal-button modal-button-primary"
          disabled={busy || blocked || !agreed}
          onClick={() => void run(onPublish)}
        >
          {t('community.publishSubmit')}
        </button>
      </div>
    </Modal>
  );
}

export function requirementTexts(
  requirements: readonly Requirement[],
  t: (key: TranslationKey, params?: Record<string, string>) => string,
  locale: string,
): string[] {
  return requirements.map((requirement) =>
    requirement.key === 'soundboard.boardNeedsPicturesFor'
      ? t(requirement.key, {
          names: formatList(
            locale,
            requirement.names.map((name) => cutName(name)),
          ),
        })
      : t(requirement.key),
  );
}

export function MatureDialog({ onChoose }: { onChoose(show: boolean): void }) {
  const t = useTranslation();
  return (
    <Modal title={t('soundboard.matureTitle')} role="alertdialog">
      <p className="modal-text">{t('soundboard.matureBody')}</p>
      <div className="modal-actions">
        <button type="button" className="modal-button" onClick={() => onChoose(false)}>
          {t('soundboard.matureHide')}
        </button>
        <button type="button" className="modal-button modal-button-primary" onClick={() => onChoose(true)}>
          {t('soundboard.matureShow')}
        </button>
      </div>
    </Modal>
  );
}
