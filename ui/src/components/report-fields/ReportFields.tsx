// The fields of a community report: one of the reasons and an optional note.
import type { ReportReason } from '../../services/api/community';
import { Choice } from '../choice/Choice';
import { useTranslation } from '../../lib/locale/provider';
import type { TranslationKey } from '../../lib/locale/translate';
import './report-fields.css';

export const REPORT_NOTE_LIMIT = 500;
export const REPORT_REASONS: readonly [ReportReason, TranslationKey][] = [
  ['sexual', 'community.reportReasonSexual'],
  ['violence', 'community.reportReasonViolence'],
  ['hate', 'community.reportReasonHate'],
  ['rights', 'community.reportReasonRights'],
  ['quality', 'community.reportReasonQuality'],
  ['broken', 'community.reportReasonBroken'],
  ['other', 'community.reportReasonOther'],
];

export interface ReportFieldsProps {
  reason: ReportReason | null;
  note: string;
  busy: boolean;
  onReason(reason: ReportReason): void;
  onNote(note: string): void;
}

export function ReportFields({ reason, note, busy, onReason, onNote }: ReportFieldsProps) {
  const t = useTranslation();
  return (
    <>
      <fieldset className="report-reasons" disabled={busy}>
        <legend>{t('community.reportReason')}</legend>
        {REPORT_REASONS.map(([value, key]) => (
          <Choice
            key={value}
            type="radio"
            name="report-reason"
            value={value}
            checked={reason === value}
            onChange={() => onReason(value)}
          >
            {t(key)}
          </Choice>
        ))}
      </fieldset>
      <label className="modal-field">
        {t('community.reportNote')}
        <textarea
          value={note}
          maxLength={REPORT_NOTE_LIMIT}
          disabled={busy}
          onChange={(event) => onNote(event.currentTarget.value.slice(0, REPORT_NOTE_LIMIT))}
        />
      </label>
    </>
  );
}
