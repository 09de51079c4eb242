// Saving a new sound from the editor: the clip exported with the trim, uploaded, remembered with
// its source, and placed on the editor's slot; a failed upload leaves nothing behind. A copy of a
// community board is named as the app names boards.
import { describe, expect, it } from 'vitest';
import { configureApi } from '../../../services/api/http';
import { board, mount, pad, settle } from '../../../services/soundboard/__tests__/fixture';
import { readBoard } from '../../../services/soundboard/model';
import { createSoundboardActions } from '../api/actions';

function setUp(finish: 'ok' | 'fail') {
  const fixture = mount({
    boards: [board('b', [pad('old', { path: '/soundboard/old.wav', gainDb: -6, loop: true, hotkey: 'F5' })])],
  });
  const { shell, engine, soundboard } = fixture;
  const removed: string[] = [];
  const uploads: unknown[] = [];
  shell.method('soundboardClipPath', { path: '/soundboard/clip.flac' });
  shell.method('soundboardFileSize', { bytes: 1200 });
  shell.method('soundboardUploadFile', (payload: unknown) => {
    uploads.push(payload);
    return { ok: true };
  });
  shell.method('soundboardRemoveFile', (payload: { path: string }) => {
    removed.push(payload.path);
    return { removed: true };
  });
  engine.script('/product/sounds/export', { ok: true, durationSeconds: 3.5 });
  configureApi({
    fetch: async (input) => {
      const url = String(input);
      if (url.endsWith('/sounds/mine'))
        return new Response(
          JSON.stringify({
            status: 'ok',
            data: {
              id: 's9',
              uploadUrl: 'https://acct.objects.test/quavora/live-sounds/users/u/s9.flac',
              contentType: 'audio/flac',
            },
          }),
        );
      if (url.endsWith('/sounds/mine/s9/finish') && finish === 'ok')
        return new Response(
          JSON.stringify({
            status: 'ok',
            data: { id: 's9', name: 'take', duration: 3.5, bytes: 1200, visibility: 'private' },
          }),
        );
      return new Response(JSON.stringify({ status: 'error', error: 'upload_missing' }), { status: 400 });
    },
  });
  const tracked: unknown[] = [];
  const actions = createSoundboardActions({
    soundboard,
    analytics: { trackEvent: (...event) => void tracked.push(event) },
    bridge: { openPathDialog: async () => ({ canceled: true, filePaths: [] }) },
    dialogTitle: '',
  });
  return { ...fixture, actions, removed, uploads, tracked };
}

const save = {
  mode: 'add' as const,
  name: 'take',
  picture: undefined,
  imported: '/soundboard/import.wav',
  trim: { start: 1, end: 4.5 },
};

describe('saving a new sound', () => {
  it('replacing a file keeps the pad and its settings, takes the new sound, and deletes the old file', async () => {
    const { actions, soundboard, engine, removed, uploads, tracked } = setUp('ok');
    const result = await actions.saveSound({ ...save, target: { boardId: 'b', index: 0, replaceFile: true } });
    await settle();
    expect(result).toMatchObject({
      ok: true,
      sound: {
        id: 's9',
        path: '/soundboard/clip.flac',
        sourcePath: '/soundboard/import.wav',
        sourceStart: 1,
        sourceEnd: 4.5,
      },
    });
    expect(engine.requests).toContain('/product/sounds/export');
    expect(uploads).toEqual([
      {
        path: '/soundboard/clip.flac',
        url: 'https://acct.objects.test/quavora/live-sounds/users/u/s9.flac',
        contentType: 'audio/flac',
      },
    ]);
    const slot = soundboard.store.getState().boards[0]!.pads[0]!;
    expect(slot).toMatchObject({
      id: 'old',
      ownSoundId: 's9',
      name: 'take',
      path: '/soundboard/clip.flac',
      gainDb: -6,
      loop: true,
      hotkey: 'F5',
      durationSeconds: 1.5,
    });
    expect(removed).toEqual(['/soundboard/old.wav']);
    expect(tracked).toEqual([['soundboard_sound_uploaded', { picture: false, trimmed: true }]]);
  });

  it('a failed upload deletes the clip and keeps the board as it was', async () => {
    const { actions, soundboard, removed } = setUp('fail');
    const result = await actions.saveSound({ ...save, target: { boardId: 'b', index: 1, replaceFile: false } });
    await settle();
    expect(result).toEqual({ ok: false, code: 'upload_missing' });
    expect(removed).toEqual(['/soundboard/clip.flac']);
    expect(soundboard.store.getState().ownSounds).toEqual([]);
    expect(soundboard.store.getState().boards[0]!.pads[1]).toBeNull();
  });
});

describe('copying a community board', () => {
  it.each([
    ['a long name', 'W'.repeat(60), 'W'.repeat(40)],
    ['a pair of units across the limit', `${'W'.repeat(39)}\u{1F389}`, 'W'.repeat(39)],
    ['blanks around it', '  Party Pack  ', 'Party Pack'],
  ])('names the copy by the board rules, from %s', (_what, name, copied) => {
    const { actions, soundboard } = setUp('ok');
    const id = actions.copyCommunityBoard({ id: 'pub-1', name, pads: [], sounds: {}, addCount: 0 }, {});
    const copy = soundboard.store.getState().boards.find((entry) => entry.id === id)!;
    expect(copy.name).toBe(copied);
    // So the next start reads it back.
    expect(readBoard(copy)).toMatchObject({ id, name: copied });
  });

  it('leaves out of the copy a board id and a sound id no kept board may hold', () => {
    const { actions, soundboard } = setUp('ok');
    const wire = (id: string, sound: string) => ({
      id,
      sound,
      name: sound,
      gainDb: 0,
      loop: false,
      mic: 'mix' as const,
    });
    const sounds = { 'sound one': { name: 'One' }, s2: { name: 'Two' } };
    const community = {
      id: 'pub 1',
      name: 'Odd',
      pads: [wire('p1', 'sound one'), wire('p2', 's2')],
      sounds,
      addCount: 0,
    };
    const id = actions.copyCommunityBoard(community, {});
    const copy = soundboard.store.getState().boards.find((entry) => entry.id === id)!;
    expect(copy.source).toBeUndefined();
    expect(copy.pads.slice(0, 2)).toEqual([null, expect.objectContaining({ ownSoundId: 's2' })]);
    expect(readBoard(copy)).toEqual(copy);
  });
});
