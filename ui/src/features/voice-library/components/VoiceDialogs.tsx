// The dialogs of the voice menus: edit, delete, publish, unpublish and removal of the user's own
// voices, and the report of a community voice. While one works its buttons are disabled and it
// cannot be dismissed.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Choice } from '../../../components/choice/Choice';
import { Modal } from '../../../components/modal/Modal';
import { REPORT_NOTE_LIMIT, ReportFields } from '../../../components/report-fields/ReportFields';
import { useTranslation } from '../../../lib/locale/provider';
import type { TranslationKey } from '../../../lib/locale/translate';
import { reportCommunityVoice, type ReportReason } from '../../../services/api/community';
import {
  deleteCustomVoice,
  publishCustomVoice,
  requestVoiceRemoval,
  unpublishCustomVoice,
  updateCustomVoice,
} from '../../../services/api/custom-voices';
import type { VoiceEntry } from '../../../services/api/library';
import { shownPicture } from '../../../services/api/picture-cache';
import { IMAGE_TYPES, prepareCustomVoiceImage } from '../../../services/custom-voices/image';
import { communityErrorKey, messageOf, PROTECTED, publishErrorKey, rejectionKey } from '../state/errors';
import { communityOf } from '../state/voices';

export const MAX_NAME = 80;

export type DialogKind = 'edit' | 'delete' | 'publish' | 'unpublish' | 'removal' | 'report';

export interface DialogContext {
  voice: VoiceEntry;
  refreshLibrary(): Promise<void>;
  replaceVoice(voice: VoiceEntry): void;
  // Another dialog in place of this one (a protected voice's removal).
  switchTo(kind: DialogKind): void;
  close(): void;
  returnFocus(): HTMLElement | null;
}

// One action at a time, with its error text.
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<TranslationKey | null>(null);
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);
  const run = async (work: () => Promise<void>, errorKey: (error: unknown) => TranslationKey | null) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      const key = errorKey(failure);
      if (mounted.current && key) setError(key);
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

function Frame({
  context,
  title,
  busy,
  error,
  children,
  actions,
  role,
}: {
  context: DialogContext;
  title: string;
  busy: boolean;
  error: TranslationKey | null;
  children?: ReactNode;
  actions: ReactNode;
  role?: 'dialog' | 'alertdialog';
}) {
  const t = useTranslation();
  return (
    <Modal
      title={title}
      role={role}
      onClose={() => !busy && context.close()}
      closeLabel={t('common.close')}
      returnFocus={context.returnFocus}
    >
      {children}
      {error && (
        <p className="modal-error" role="alert">
          {t(error)}
        </p>
      )}
      <div className="modal-actions">{actions}</div>
    </Modal>
  );
}

function CancelButton({ busy, context, label }: { busy: boolean; context: DialogContext; label?: string }) {
  const t = useTranslation();
  return (
    <button type="button" className="modal-button" disabled={busy} onClick={context.close}>
      {label ?? t('common.cancel')}
    </button>
  );
}

// A picture chosen and prepared as a 512 × 512 WebP, shown in place of the voice's own.
function ImagePicker({
  voice,
  image,
  onImage,
  busy,
  onError,
}: {
  voice: VoiceEntry;
  image: Blob | null;
  onImage(image: Blob): void;
  busy: boolean;
  onError(): void;
}) {
  const t = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const [preparing, setPreparing] = useState(false);
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!image) return;
    const address = URL.createObjectURL(image);
    setUrl(address);
    return () => URL.revokeObjectURL(address);
  }, [image]);
  const current = url ?? (voice.image ? shownPicture(voice) : null);
  // Never rejects: a picture that cannot be prepared is reported through onError.
  const pick = async (file: File | undefined) => {
    if (!file || preparing) return;
    setPreparing(true);
    try {
      onImage(await prepareCustomVoiceImage(file));
    } catch {
      onError();
    } finally {
      setPreparing(false);
    }
  };
  return (
    <>
      <button
        type="button"
        className="vl-image-pick"
        disabled={busy || preparing}
        onClick={() => input.current?.click()}
      >
        {preparing ? (
          <span className="modal-spinner" />
        ) : current ? (
          <img src={current} alt="" />
        ) : (
          <span aria-hidden="true">+</span>
        )}
        <span className="vl-image-pick-label">{t('customVoice.changeImage')}</span>
      </button>
      <input
        ref={input}
        type="file"
        accept={IMAGE_TYPES}
        hidden
        data-testid="voice-image-input"
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          event.currentTarget.value = '';
          void pick(file);
        }}
      />
    </>
  );
}

// After a change the service took: the change is not reported as failed because the list did not
// refresh, and the next refresh shows it.
const refreshAfterChange = (context: DialogContext) => context.refreshLibrary().catch(() => undefined);

export function EditDialog({ context }: { context: DialogContext }) {
  const t = useTranslation();
  const { voice } = context;
  const [name, setName] = useState(voice.name ?? '');
  const [image, setImage] = useState<Blob | null>(null);
  const { busy, error, setError, run } = useAction();
  const save = () =>
    run(
      async () => {
        const trimmed = name.trim();
        if (trimmed === (voice.name ?? '') && !image) return context.close();
        const updated = await updateCustomVoice(voice.id, trimmed, image ?? undefined);
        context.replaceVoice(updated);
        context.close();
      },
      () => 'customVoice.errorGeneric',
    );
  return (
    <Frame
      context={context}
      title={t('customVoice.edit')}
      busy={busy}
      error={error}
      actions={
        <>
          <CancelButton busy={busy} context={context} />
          <button
            type="button"
            className="modal-button modal-button-primary"
            disabled={busy || name.trim() === ''}
            onClick={() => void save()}
          >
            {t('customVoice.save')}
          </button>
        </>
      }
    >
      <div className="vl-edit">
        <ImagePicker
          voice={voice}
          image={image}
          onImage={setImage}
          busy={busy}
          onError={() => setError('customVoice.errorImage')}
        />
        <label className="modal-field vl-edit-name">
          {t('customVoice.name')}
          <input
            type="text"
            dir="auto"
            value={name}
            maxLength={MAX_NAME}
            disabled={busy}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setName(event.currentTarget.value.slice(0, MAX_NAME))}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.nativeEvent.isComposing && name.trim() !== '') void save();
            }}
          />
        </label>
      </div>
    </Frame>
  );
}

export function DeleteDialog({ context }: { context: DialogContext }) {
  const t = useTranslation();
  const { busy, error, run } = useAction();
  const remove = () =>
    run(
      async () => {
        try {
          await deleteCustomVoice(context.voice.id);
        } catch (failure) {
          if (messageOf(failure) === PROTECTED) return context.switchTo('removal');
          throw failure;
        }
        await refreshAfterChange(context);
        context.close();
      },
      () => 'customVoice.errorDelete',
    );
  return (
    <Frame
      context={context}
      role="alertdialog"
      title={t('customVoice.deleteConfirm')}
      busy={busy}
      error={error}
      actions={
        <>
          <CancelButton busy={busy} context={context} />
          <button
            type="button"
            className="modal-button modal-button-danger"
            disabled={busy}
            onClick={() => void remove()}
          >
            {t('customVoice.delete')}
          </button>
        </>
      }
    >
      <p className="modal-text">{t('customVoice.deleteDescription')}</p>
    </Frame>
  );
}

function Result({ context, title, body }: { context: DialogContext; title: string; body: string }) {
  const t = useTranslation();
  return (
    <Frame
      context={context}
      title={title}
      busy={false}
      error={null}
      actions={<CancelButton busy={false} context={context} label={t('common.done')} />}
    >
      <p className="modal-text">{body}</p>
    </Frame>
  );
}

export function PublishDialog({ context }: { context: DialogContext }) {
  const t = useTranslation();
  const { voice } = context;
  const community = communityOf(voice);
  const [image, setImage] = useState<Blob | null>(null);
  const [consent, setConsent] = useState(false);
  const [published, setPublished] = useState<string | null>(null);
  const { busy, error, setError, run } = useAction();
  const hasImage = image !== null || !!voice.image;
  const submit = () =>
    run(async () => {
      try {
        if (image) context.replaceVoice(await updateCustomVoice(voice.id, voice.name ?? '', image));
        const answer = (await publishCustomVoice(voice.id)) as { community?: { visibility?: unknown } } | undefined;
        await refreshAfterChange(context);
        const visibility = answer?.community?.visibility;
        setPublished(typeof visibility === 'string' ? visibility : 'pending');
      } catch (failure) {
        if (messageOf(failure) === PROTECTED) return context.switchTo('removal');
        throw failure;
      }
    }, publishErrorKey);
  if (published !== null) {
    const body =
      published === 'public'
        ? 'community.publishLive'
        : published === 'pending'
          ? 'community.publishPending'
          : 'community.publishReview';
    return (
      <Result
        context={context}
        title={t(published === 'public' ? 'community.publishLiveTitle' : 'community.publishSubmittedTitle')}
        body={t(body)}
      />
    );
  }
  return (
    <Frame
      context={context}
      title={t('community.publishTitle')}
      busy={busy}
      error={error}
      actions={
        <>
          <CancelButton busy={busy} context={context} />
          <button
            type="button"
            className="modal-button modal-button-primary"
            disabled={busy || !consent || !hasImage}
            onClick={() => void submit()}
          >
            {t('community.publishSubmit')}
          </button>
        </>
      }
    >
      <p className="modal-text">{t('community.publishHint')}</p>
      {community.visibility === 'rejected' && <p className="modal-error">{t(rejectionKey(community.reasonCode))}</p>}
      <ImagePicker
        voice={voice}
        image={image}
        onImage={setImage}
        busy={busy}
        onError={() => setError('customVoice.errorImage')}
      />
      {!hasImage && <p className="vl-note">{t('community.publishImageRequired')}</p>}
      <Choice
        type="checkbox"
        checked={consent}
        disabled={busy}
        onChange={(event) => setConsent(event.currentTarget.checked)}
      >
        {t('community.publishConsent')}
      </Choice>
    </Frame>
  );
}

export function UnpublishDialog({ context }: { context: DialogContext }) {
  const t = useTranslation();
  const { busy, error, run } = useAction();
  const submit = () =>
    run(
      async () => {
        try {
          await unpublishCustomVoice(context.voice.id);
        } catch (failure) {
          if (messageOf(failure) === PROTECTED) return context.switchTo('removal');
          throw failure;
        }
        await refreshAfterChange(context);
        context.close();
      },
      () => 'community.errorGeneric',
    );
  return (
    <Frame
      context={context}
      role="alertdialog"
      title={t('community.unpublishTitle')}
      busy={busy}
      error={error}
      actions={
        <>
          <CancelButton busy={busy} context={context} />
          <button
            type="button"
            className="modal-button modal-button-danger"
            disabled={busy}
            onClick={() => void submit()}
          >
            {t('community.unpublishSubmit')}
          </button>
        </>
      }
    >
      <p className="modal-text">{t('community.unpublishBody')}</p>
    </Frame>
  );
}

export function RemovalDialog({ context }: { context: DialogContext }) {
  const t = useTranslation();
  const [note, setNote] = useState('');
  const [sent, setSent] = useState(false);
  const { busy, error, run } = useAction();
  const submit = () =>
    run(
      async () => {
        await requestVoiceRemoval(context.voice.id, note);
        await refreshAfterChange(context);
        setSent(true);
      },
      () => 'community.errorGeneric',
    );
  if (sent)
    return <Result context={context} title={t('community.protectedSentTitle')} body={t('community.protectedSent')} />;
  return (
    <Frame
      context={context}
      title={t('community.protectedTitle')}
      busy={busy}
      error={error}
      actions={
        <>
          <CancelButton busy={busy} context={context} />
          <button
            type="button"
            className="modal-button modal-button-primary"
            disabled={busy}
            onClick={() => void submit()}
          >
            {t('community.protectedSubmit')}
          </button>
        </>
      }
    >
      <p className="modal-text">{t('community.protectedBody')}</p>
      <label className="modal-field">
        {t('community.protectedNote')}
        <textarea
          value={note}
          maxLength={REPORT_NOTE_LIMIT}
          disabled={busy}
          onChange={(event) => setNote(event.currentTarget.value.slice(0, REPORT_NOTE_LIMIT))}
        />
      </label>
    </Frame>
  );
}

export function ReportDialog({ context }: { context: DialogContext }) {
  const t = useTranslation();
  const [reason, setReason] = useState<ReportReason | null>(null);
  const [note, setNote] = useState('');
  const [sent, setSent] = useState(false);
  const { busy, error, run } = useAction();
  const submit = () =>
    run(async () => {
      if (!reason) return;
      await reportCommunityVoice(context.voice.id, reason, note);
      setSent(true);
    }, communityErrorKey);
  if (sent) return <Result context={context} title={t('community.reportSentTitle')} body={t('community.reportSent')} />;
  return (
    <Frame
      context={context}
      title={t('community.reportTitle')}
      busy={busy}
      error={error}
      actions={
        <>
          <CancelButton busy={busy} context={context} />
          <button
            type="button"
            className="modal-button modal-button-primary"
            disabled={busy || reason === null}
            onClick={() => void submit()}
          >
            {t('community.reportSubmit')}
          </button>
        </>
      }
    >
      <p className="modal-text">{t('community.reportHint')}</p>
      <ReportFields reason={reason} note={note} busy={busy} onReason={setReason} onNote={setNote} />
    </Frame>
  );
}

export const DIALOGS: Readonly<Record<DialogKind, (props: { context: DialogContext }) => ReactNode>> = {
  edit: EditDialog,
  delete: DeleteDialog,
  publish: PublishDialog,
  unpublish: UnpublishDialog,
  removal: RemovalDialog,
  report: ReportDialog,
};
