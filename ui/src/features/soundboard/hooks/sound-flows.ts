// The flows of the user's own sounds: the editor's source and save, deleting, publishing (a
// picture first) and unpublishing, each through its dialog. A sound the community protects says
// so instead.
import type { LocalOwnSound } from '../../../services/soundboard/model';
import { padFromOwnSound } from '../../../services/soundboard/model';
import type { EditorSave } from '../api/actions';
import type { EditorSource } from '../components/SoundEditor';
import { publishErrorKey } from '../state/rules';
import { communityRequests, publishedDialog, type FlowContext } from './flow-context';

export function createSoundFlows({ t, soundboard, actions, setDialog, setNotice }: FlowContext) {
  const request = communityRequests(t, 'sound_protected', () =>
    setDialog({ kind: 'message', title: t('soundboard.protectedTitle'), body: t('soundboard.protectedBody') }),
  );

  // The editor's audio: the sound's kept source with its trim, else the sound's own file.
  const editorSource = (sound: LocalOwnSound) => async (): Promise<EditorSource | { error: string }> => {
    if (sound.sourcePath)
      return {
        path: sound.sourcePath,
        trim: { start: sound.sourceStart ?? null, end: sound.sourceEnd ?? null },
        isSource: true,
      };
    const path = await soundboard.padFile(padFromOwnSound(sound)).catch(() => '');
    return path ? { path, trim: { start: null, end: null }, isSource: false } : { error: 'error' };
  };

  const saveSound = async (save: EditorSave) => {
    const result = await actions.saveSound(save);
    if (result.ok) setNotice(result.notice ?? null);
    // Uploaded, but a later step failed: what is left is an edit of that sound.
    else if (result.sound) setDialog({ kind: 'editor', mode: 'edit', sound: result.sound, error: result.code });
    return result;
  };

  function deleteSound(sound: LocalOwnSound): void {
    setDialog({
      kind: 'confirm',
      title: t('soundboard.deleteSoundTitle'),
      body: t('soundboard.deleteSoundBody'),
      confirm: t('soundboard.delete'),
      danger: true,
      run: () =>
        request(
          actions.deleteSound(sound),
          () => setDialog(null),
          () => 'soundboard.deleteFailed',
        ),
    });
  }

  function publishSound(sound: LocalOwnSound): void {
    if (!sound.image) {
      setDialog({
        kind: 'message',
        title: t('community.publishTitle'),
        body: t('soundboard.publishPictureRequired'),
        action: { label: t('soundboard.editSound'), run: () => setDialog({ kind: 'editor', mode: 'edit', sound }) },
      });
      return;
    }
    setDialog({
      kind: 'publish',
      title: t('community.publishTitle'),
      hint: t('soundboard.publishHint'),
      consent: t('soundboard.publishConsent'),
      run: () =>
        request(
          actions.publishSound(sound),
          (result) => setDialog(publishedDialog(t, result.visibility, false)),
          (code) => publishErrorKey(code),
        ),
    });
  }

  function unpublishSound(sound: LocalOwnSound): void {
    setDialog({
      kind: 'confirm',
      title: t('community.unpublishTitle'),
      body: t('soundboard.unpublishBody'),
      confirm: t('community.unpublishSubmit'),
      run: () =>
        request(
          actions.unpublishSound(sound),
          () => setDialog(null),
          () => 'community.errorGeneric',
        ),
    });
  }

  return {
    editorSource,
    saveSound,
    editSound: (sound: LocalOwnSound) => setDialog({ kind: 'editor', mode: 'edit', sound }),
    deleteSound,
    publishSound,
    unpublishSound,
  };
}

export type SoundFlows = ReturnType<typeof createSoundFlows>;
