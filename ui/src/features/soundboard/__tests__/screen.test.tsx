// The soundboard screen over a soundboard whose engine lives in memory: the sound editor's range
// and picture rules, times and volumes in the language's number form, moving pads (keys, also
// right to left, and drag and drop), the sharing requirements, replacing a pad of a full board,
// deleting an own sound, and the native menus of sounds and boards.
import { readFileSync } from 'node:fs';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cutName } from '../../../components/name-cut/name-cut';
import { I18nProvider } from '../../../lib/locale/provider';
import { LOCALE_STORE_KEY } from '../../../lib/locale/languages';
import { loadLocaleTable } from '../../../lib/locale/tables';
import { configureApi } from '../../../services/api/http';
import { fail } from '../../../testing/fake-shell';
import { board, memoryMirror, mount, pad, settle } from '../../../services/soundboard/__tests__/fixture';
import { createSoundboardStore, SET_ASIDE_STORE_KEY } from '../../../services/soundboard/store';
import type { Soundboard } from '../../../services/soundboard/soundboard';
import { createSoundboardActions } from '../api/actions';
import { PadEditor } from '../components/PadEditor';
import { SoundEditor } from '../components/SoundEditor';
import { SoundTile } from '../components/SoundTile';
import { VISIBLE_QUEUE_MS } from '../state/tiles';
import { SoundboardScreen } from '../components/SoundboardScreen';
import { createViewMemory } from '../state/view';
import { ownSound } from './fixture';

afterEach(() => cleanup());

// Each test mounts the whole screen; on a loaded machine that takes longer than the default limit.
vi.setConfig({ testTimeout: 30_000 });

const shortcuts = { suspend: () => () => undefined, requestOnce: async () => undefined } as never;

// English texts in every language unless the real tables are asked for.
function Providers({
  children,
  locale = 'en',
  tables = false,
}: {
  children: React.ReactNode;
  locale?: string;
  tables?: boolean;
}) {
  const store = { load: (key: string) => (key === LOCALE_STORE_KEY ? locale : null), save: () => undefined };
  return (
    <I18nProvider store={store} loadTable={tables ? loadLocaleTable : async () => ({})}>
      {children}
    </I18nProvider>
  );
}

function renderScreen(soundboard: Soundboard, query: string, locale = 'en', chosenFile?: string) {
  const tracked: unknown[] = [];
  render(
    <Providers locale={locale}>
      <SoundboardScreen
        soundboard={soundboard}
        analytics={{ trackEvent: (...event) => void tracked.push(event) }}
        bridge={{
          openPathDialog: async () => ({ canceled: !chosenFile, filePaths: chosenFile ? [chosenFile] : [] }),
        }}
        shortcuts={shortcuts}
        voices={[]}
        running={false}
        selectedVoiceId={null}
        onSelectVoice={() => undefined}
        searchParams={new URLSearchParams(query)}
        memory={createViewMemory()}
        trending={async () => []}
      />
    </Providers>,
  );
  return tracked;
}

describe('the sound editor', () => {
  async function openEditor(duration: number, locale = 'en') {
    const fixture = mount();
    fixture.engine.script('/product/sounds/waveform', {
      ok: true,
      durationSeconds: duration,
      peaks: Array.from({ length: 160 }, (_, i) => i % 7),
    });
    const onSave = vi.fn(async () => ({ ok: true as const, sound: ownSound('new') }));
    // A new source function on every render, as the screen's dialogs pass it.
    const editor = () => (
      <Providers locale={locale}>
        <SoundEditor
          mode="add"
          initialName="long take"
          imported="/soundboard/take.wav"
          source={async () => ({ path: '/soundboard/take.wav', trim: { start: null, end: null }, isSource: true })}
          preview={fixture.soundboard.preview}
          onSave={onSave}
          onClose={() => undefined}
        />
      </Providers>
    );
    const { rerender } = render(editor());
    await act(() => settle());
    return {
      onSave,
      engine: fixture.engine,
      renderAgain: () => rerender(editor()),
      start: screen.getByRole('slider', { name: 'Start' }),
      end: screen.getByRole('slider', { name: 'End' }),
    };
  }

  it('keeps the chosen part when the screen around it renders again', async () => {
    const { engine, renderAgain, start } = await openEditor(45);
    fireEvent.keyDown(start, { key: 'ArrowRight', shiftKey: true });
    renderAgain();
    await act(() => settle());
    expect(start.getAttribute('aria-valuetext')).toBe('0:01.0');
    expect(engine.requests.filter((path) => path === '/product/sounds/waveform')).toHaveLength(1);
  });

  it('proposes the first 30 s of a 45 s file, keeps the part within 30 s, and saves the trim', async () => {
    const { onSave, start, end } = await openEditor(45);
    expect([start.getAttribute('aria-valuetext'), end.getAttribute('aria-valuetext')]).toEqual(['0:00.0', '0:30.0']);
    expect(document.querySelectorAll('.sb-bar')).toHaveLength(160);

    fireEvent.keyDown(end, { key: 'ArrowRight', shiftKey: true });
    expect(end.getAttribute('aria-valuetext')).toBe('0:30.0');
    fireEvent.keyDown(start, { key: 'ArrowRight', shiftKey: true });
    fireEvent.keyDown(start, { key: 'ArrowRight' });
    fireEvent.keyDown(end, { key: 'ArrowLeft' });
    expect([start.getAttribute('aria-valuetext'), end.getAttribute('aria-valuetext')]).toEqual(['0:01.1', '0:29.9']);

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await act(() => settle());
    expect(onSave).toHaveBeenCalledWith(
      expect.objectContaining({
        mode: 'add',
        name: 'long take',
        imported: '/soundboard/take.wav',
        trim: { start: 1.1, end: 29.9 },
      }),
    );
  });

  it('saves a whole short file untrimmed and refuses a picture over 5 MiB', async () => {
    const { onSave } = await openEditor(12);
    const gif = new File([new Uint8Array(6_000_000)], 'big.gif', { type: 'image/gif' });
    fireEvent.change(screen.getByTestId('sound-editor-picture'), { target: { files: [gif] } });
    await act(() => settle());
    expect(screen.getByRole('alert').textContent).toBe('Choose a PNG, JPEG, WebP or GIF picture of up to 5 MB.');

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await act(() => settle());
    expect(onSave).toHaveBeenCalledWith(
      expect.objectContaining({ picture: undefined, trim: { start: null, end: null } }),
    );
  });

  it('writes the times with the decimal mark of the interface language', async () => {
    const { end } = await openEditor(12.34, 'de');
    expect(end.getAttribute('aria-valuetext')).toBe('0:12,3');
    expect(document.querySelector('.sb-wave-times')?.textContent).toBe('Start 0:00,0Length 0:12,3End 0:12,3');
  });
});

describe('the pad editor', () => {
  it.each([
    ['en', 'Volume · 71%', '71%'],
    ['de', 'Lautstärke · 71\u00a0%', '71\u00a0%'],
    ['fr', 'Volume · 71\u00a0%', '71\u00a0%'],
    ['tr', 'Ses düzeyi · %71', '%71'],
    ['ar', 'مستوى الصوت · 71%', '71%'],
  ])('shows the volume in the percent form of %s', async (locale, label, value) => {
    render(
      <Providers locale={locale} tables>
        <PadEditor
          pad={pad('p1', { gainDb: -3 })}
          shortcuts={shortcuts}
          onChange={() => undefined}
          onRemove={() => undefined}
          onReplaceFile={() => undefined}
          onClose={() => undefined}
        />
      </Providers>,
    );
    const slider = await screen.findByRole('slider', { name: label });
    expect(slider.getAttribute('aria-valuetext')).toBe(value);
  });

  it('sets the microphone mode with its choices and the loop with a switch', () => {
    const onChange = vi.fn();
    render(
      <Providers>
        <PadEditor
          pad={pad('p1')}
          shortcuts={shortcuts}
          onChange={onChange}
          onRemove={() => undefined}
          onReplaceFile={() => undefined}
          onClose={() => undefined}
        />
      </Providers>,
    );
    fireEvent.click(screen.getByRole('radio', { name: 'Lower my voice' }));
    fireEvent.click(screen.getByRole('switch', { name: /^Loop/ }));
    expect(onChange.mock.calls).toEqual([[{ mic: 'duck' }], [{ loop: true }]]);
  });
});

describe('a board of the user', () => {
  const fourSounds = () =>
    board('b', [
      pad('p1', { catalogId: 'c1' }),
      pad('p2', { catalogId: 'c2' }),
      pad('p3', { catalogId: 'c3' }),
      pad('p4', { catalogId: 'c4', hotkey: 'F4' }),
    ]);

  it.each([
    ['en', 'ArrowRight', 1],
    ['en', 'ArrowDown', 5],
    // Right to left: the left arrow moves toward the row's end.
    ['he', 'ArrowLeft', 1],
  ])('moves a pad with Alt and an arrow key (%s, %s) and announces where it went', async (locale, key, to) => {
    const { soundboard } = mount({ boards: [fourSounds(), board('other')] });
    renderScreen(soundboard, 'tab=boards&board=mine:b', locale);
    await act(() => settle());
    fireEvent.keyDown(screen.getByRole('button', { name: 'Play p1' }), { key, altKey: true });
    const pads = soundboard.store.getState().boards[0]!.pads;
    expect(pads[to]?.id).toBe('p1');
    expect(pads[0]?.id).toBe(to === 1 ? 'p2' : undefined);
    expect(screen.getByText(`Moved to position ${to + 1} of 15`)).toBeTruthy();
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Play p1');
  });

  it('leaves a pad at the edge of the board where it is', async () => {
    const { soundboard } = mount({ boards: [fourSounds()] });
    renderScreen(soundboard, 'tab=boards&board=mine:b');
    await act(() => settle());
    fireEvent.keyDown(screen.getByRole('button', { name: 'Play p1' }), { key: 'ArrowLeft', altKey: true });
    fireEvent.keyDown(screen.getByRole('button', { name: 'Play p1' }), { key: 'ArrowUp', altKey: true });
    expect(soundboard.store.getState().boards[0]!.pads[0]?.id).toBe('p1');
  });

  it('opens the board the route names as the active board, and follows another active board', async () => {
    const { soundboard } = mount({ boards: [board('first'), fourSounds()] });
    renderScreen(soundboard, 'tab=boards&board=mine:b');
    await act(() => settle());
    expect(soundboard.store.getState().activeBoardId).toBe('b');
    expect(screen.getByRole('button', { name: 'Play p1' })).toBeTruthy();
    act(() => soundboard.store.getState().setActiveBoard('first'));
    expect(screen.queryByRole('button', { name: 'Play p1' })).toBeNull();
    expect(screen.getByRole('region', { name: 'first' })).toBeTruthy();
  });

  it('moves a pad by drag and drop', async () => {
    const { soundboard } = mount({ boards: [fourSounds()] });
    renderScreen(soundboard, 'tab=boards&board=mine:b');
    await act(() => settle());
    const cells = screen.getAllByRole('gridcell');
    const data = { effectAllowed: '', setData: () => undefined };
    fireEvent.dragStart(cells[0]!, { dataTransfer: data });
    fireEvent.dragOver(cells[9]!, { dataTransfer: data });
    fireEvent.drop(cells[9]!, { dataTransfer: data });
    expect(
      soundboard.store
        .getState()
        .boards[0]!.pads.map((entry) => entry?.id ?? null)
        .slice(0, 10),
    ).toEqual([null, 'p2', 'p3', 'p4', null, null, null, null, null, 'p1']);
  });

  it('lists the unmet sharing requirements and keeps the consent box disabled', async () => {
    const { soundboard } = mount({ boards: [fourSounds()] });
    renderScreen(soundboard, 'tab=boards&board=mine:b');
    await act(() => settle());
    fireEvent.click(screen.getByRole('button', { name: 'Share in Community' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Add at least 5 sounds.')).toBeTruthy();
    expect(within(dialog).getByRole<HTMLInputElement>('checkbox').disabled).toBe(true);
    expect(within(dialog).getByRole<HTMLButtonElement>('button', { name: 'Share' }).disabled).toBe(true);
  });

  it('offers no sharing on a copied or starter board that is not shared', async () => {
    const { soundboard } = mount({ boards: [{ ...fourSounds(), source: 'community-1' }] });
    renderScreen(soundboard, 'tab=boards&board=mine:b');
    await act(() => settle());
    expect(screen.queryByRole('button', { name: 'Share in Community' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete board' })).toBeNull();
  });
});

describe('adding to a full board', () => {
  it('asks which pad to replace; the slot keeps its shortcut and the replaced pad is unloaded', async () => {
    const full = board(
      'b',
      Array.from({ length: 15 }, (_, i) => pad(`p${i}`, { catalogId: `c${i}`, hotkey: i === 2 ? 'F2' : undefined })),
    );
    const { soundboard, shell, engine } = mount({ boards: [full] });
    shell.method('soundboardCatalog', {
      sounds: [{ id: 'horn', name: 'Horn', path: '/cat/horn.mp3', category: 'memes', trending: 1 }],
      boards: [],
    });
    const tracked = renderScreen(soundboard, 'tab=library');
    await act(() => settle());
    fireEvent.click(screen.getByRole('button', { name: 'Add to board' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'b · Full' }));
    expect(screen.getByText('Choose a pad to replace.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Replace: p2' }));
    await act(() => settle());
    const placed = soundboard.store.getState().boards[0]!.pads[2]!;
    expect(placed).toMatchObject({ catalogId: 'horn', name: 'Horn', hotkey: 'F2' });
    expect(engine.requests).toContain('/product/sounds/unload');
    expect(tracked).toContainEqual(['soundboard_sound_added', { source: 'library' }]);
  });
});

describe('sharing an own sound', () => {
  it('asks for a picture first, with a way into the editor', async () => {
    const { soundboard, engine, shell } = mount();
    engine.script('/product/sounds/waveform', { ok: true, durationSeconds: 2, peaks: [1, 2] });
    soundboard.store.setState({ ownSounds: [ownSound('s1', { name: 'Boom' })] });
    renderScreen(soundboard, 'tab=mine');
    await act(() => settle());
    fireEvent.click(screen.getByRole('button', { name: 'Sound options' }));
    const menu = await act(() => shell.menu());
    await act(async () => menu.choose('publish'));
    expect(screen.getByText('Add a picture before you share this sound.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Edit sound' }));
    await act(() => settle());
    expect(screen.getByRole('dialog', { name: 'Edit sound' })).toBeTruthy();
    expect(screen.getByRole<HTMLInputElement>('textbox', { name: 'Name' }).value).toBe('Boom');
  });
});

describe('deleting an own sound', () => {
  it('empties every pad that used it on every board and deletes its files', async () => {
    const own = ownSound('s1', { sourcePath: '/soundboard/take.wav' });
    const boards = [
      board('a', [pad('x', { ownSoundId: 's1' }), pad('y', { catalogId: 'c' })]),
      board('b', [null, pad('z', { ownSoundId: 's1' })]),
    ];
    const { soundboard, shell, engine } = mount({ boards });
    soundboard.store.setState({ ownSounds: [own] });
    const removed: string[] = [];
    shell.method('soundboardRemoveFile', (payload: { path: string }) => {
      removed.push(payload.path);
      return { removed: true };
    });
    const requests: string[] = [];
    configureApi({
      fetch: async (input, init) => {
        requests.push(`${init?.method} ${String(input)}`);
        return new Response(JSON.stringify({ status: 'error', error: 'sound_not_found' }), { status: 404 });
      },
    });
    const actions = createSoundboardActions({
      soundboard,
      analytics: { trackEvent: () => undefined },
      bridge: { openPathDialog: async () => ({ canceled: true, filePaths: [] }) },
      dialogTitle: '',
    });
    expect(await actions.deleteSound(own)).toEqual({ ok: true });
    await settle();
    expect(requests).toEqual([expect.stringMatching(/^DELETE .*\/sounds\/mine\/s1$/)]);
    const state = soundboard.store.getState();
    expect(state.ownSounds).toEqual([]);
    expect(state.boards.map((entry) => entry.pads.slice(0, 2).map((slot) => slot?.id ?? null))).toEqual([
      [null, 'y'],
      [null, null],
    ]);
    expect(engine.requests.filter((path) => path === '/product/sounds/unload')).toHaveLength(2);
    expect(removed.sort()).toEqual(['/soundboard/s1.flac', '/soundboard/take.wav']);
  });
});

describe('a remote sound tile', () => {
  it('queues its file once it has stayed in view for 300 ms', () => {
    vi.useFakeTimers();
    const observers: ((entries: { isIntersecting: boolean }[]) => void)[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: (entries: { isIntersecting: boolean }[]) => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const onSeen = vi.fn();
    render(
      <Providers>
        <SoundTile name="Horn" pressLabel="Horn" onPress={() => undefined} onSeen={onSeen} />
      </Providers>,
    );
    const [report] = observers;
    act(() => report!([{ isIntersecting: true }]));
    act(() => {
      vi.advanceTimersByTime(VISIBLE_QUEUE_MS - 1);
    });
    act(() => report!([{ isIntersecting: false }]));
    act(() => {
      vi.advanceTimersByTime(VISIBLE_QUEUE_MS);
    });
    expect(onSeen).not.toHaveBeenCalled();
    act(() => report!([{ isIntersecting: true }]));
    act(() => {
      vi.advanceTimersByTime(VISIBLE_QUEUE_MS);
    });
    expect(onSeen).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
});

describe('the menus of sounds and boards', () => {
  const texts = async (shell: ReturnType<typeof mount>['shell'], open: () => void) => {
    open();
    const menu = await act(() => shell.menu());
    await act(async () => menu.dismiss());
    return menu.texts;
  };
  const optionsOf =
    (index = 0) =>
    () =>
      fireEvent.click(screen.getAllByRole('button', { name: 'Sound options' })[index]!);

  it('offer what fits an own sound, a library sound, the boards and the community boards', async () => {
    const { soundboard, shell } = mount({ boards: [board('a', [pad('x', { catalogId: 'c' })]), board('copy')] });
    shell.method('soundboardCatalog', {
      sounds: [{ id: 'horn', name: 'Horn', path: '/cat/horn.mp3', category: 'memes', trending: 1 }],
      boards: [],
    });
    soundboard.store.setState({ ownSounds: [ownSound('s1', { name: 'Boom' })] });
    configureApi({
      fetch: async (input) => {
        if (!String(input).includes('/community/boards')) return new Response('{}', { status: 500 });
        const boards = ['theirs', 'copied'].map((id) => ({ id, name: id, pads: [], sounds: {} }));
        return new Response(JSON.stringify({ status: 'ok', data: { boards, next: null } }));
      },
    });
    renderScreen(soundboard, 'tab=mine');
    await act(() => settle());
    expect(await texts(shell, optionsOf())).toEqual(['Edit sound', 'Share in Community', '-', 'Delete']);
    act(() => soundboard.store.setState({ ownSounds: [ownSound('s1', { name: 'Boom', visibility: 'public' })] }));
    expect(await texts(shell, optionsOf())).toEqual(['Edit sound', 'Remove from Community', '-', 'Delete']);

    fireEvent.click(screen.getByRole('tab', { name: 'Library' }));
    await act(() => settle());
    expect(await texts(shell, optionsOf())).toEqual(['Add to board', 'Report']);

    act(() =>
      soundboard.store.setState({
        boards: [...soundboard.store.getState().boards.slice(0, 1), { ...board('copy'), source: 'copied' }],
      }),
    );
    fireEvent.click(screen.getByRole('tab', { name: 'Boards' }));
    await act(() => settle());
    // The user's boards, then the community's.
    expect(await texts(shell, optionsOf(0))).toEqual(['Open board', 'Share in Community', '-', 'Delete board']);
    expect(await texts(shell, optionsOf(1))).toEqual(['Open board', '-', 'Delete board']);
    expect(await texts(shell, optionsOf(2))).toEqual(['Open board', 'Add to my boards', 'Report']);
    expect(await texts(shell, optionsOf(3))).toEqual(['Open board', 'Open my copy']);
    act(() => soundboard.store.setState({ boards: soundboard.store.getState().boards.slice(0, 1) }));
    expect(await texts(shell, optionsOf(0))).toEqual(['Open board', 'Share in Community']);
  });

  it('open at the point of a right click, and say when a menu cannot open', async () => {
    const { soundboard, shell } = mount();
    soundboard.store.setState({ ownSounds: [ownSound('s1', { name: 'Boom' })] });
    renderScreen(soundboard, 'tab=mine');
    await act(() => settle());
    fireEvent.contextMenu(screen.getByRole('button', { name: 'Sound options' }).parentElement!, {
      clientX: 30,
      clientY: 40,
    });
    const menu = await act(() => shell.menu());
    expect(menu.request.anchor).toEqual({ x: 30, y: 40, width: 0, height: 0 });
    await act(async () => menu.choose('edit'));
    expect(screen.getByRole('dialog', { name: 'Edit sound' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));

    // From its button, the menu opens at the whole tile, clear of the sound's name.
    const tile = screen.getByRole('button', { name: 'Sound options' }).parentElement!;
    tile.getBoundingClientRect = () => new DOMRect(100, 50, 160, 190);
    fireEvent.click(screen.getByRole('button', { name: 'Sound options' }));
    const fromButton = await act(() => shell.menu());
    expect(fromButton.request.anchor).toEqual({ x: 100, y: 50, width: 160, height: 190 });
    await act(async () => fromButton.dismiss());

    shell.command('menu.popup', fail('The menu could not be opened.'));
    fireEvent.click(screen.getByRole('button', { name: 'Sound options' }));
    await act(() => settle());
    expect(screen.getByRole('status').textContent).toContain("The voice menu couldn't be opened. Try again.");
  });
  it('open from the keyboard on a focused tile or board card, as a right click does', async () => {
    const { soundboard, shell } = mount();
    soundboard.store.setState({ ownSounds: [ownSound('s1', { name: 'Boom' })] });
    renderScreen(soundboard, 'tab=mine');
    await act(() => settle());
    const tile = screen.getByRole('button', { name: /Boom/ });
    // A sound's menu opens beside its whole card.
    tile.closest<HTMLElement>('[data-menu-around]')!.getBoundingClientRect = () => new DOMRect(10, 20, 100, 80);
    for (const [key, shiftKey] of [
      ['ContextMenu', false],
      ['F10', true],
    ] as const) {
      tile.focus();
      fireEvent.keyDown(tile, { key, shiftKey });
      const menu = await act(() => shell.menu());
      // At the focused tile's card rather than at a point, and the focus goes back to the tile.
      expect(menu.request.anchor).toEqual({ x: 10, y: 20, width: 100, height: 80 });
      expect(menu.texts).toEqual(['Edit sound', 'Share in Community', '-', 'Delete']);
      await act(async () => menu.dismiss());
      expect(document.activeElement).toBe(tile);
    }
    // F10 alone, or Shift with another key, is no menu key.
    fireEvent.keyDown(tile, { key: 'F10' });
    fireEvent.keyDown(tile, { key: 'F9', shiftKey: true });
    await act(() => settle());
    expect(shell.menus).toHaveLength(2);

    fireEvent.click(screen.getByRole('tab', { name: 'Boards' }));
    await act(() => settle());
    const card = screen.getAllByRole('button', { name: /sounds?$/ })[0]!;
    card.focus();
    fireEvent.keyDown(card, { key: 'ContextMenu' });
    const menu = await act(() => shell.menu());
    expect(menu.texts[0]).toBe('Open board');
  });
});

describe('the focus around dialogs and menus', () => {
  const optionsButton = () => screen.getByRole('button', { name: 'Sound options' });

  it('moves into a dialog a menu entry opened, back to the menu button after Escape, to the tab once the sound is gone', async () => {
    const { soundboard, shell } = mount();
    soundboard.store.setState({ ownSounds: [ownSound('s1', { name: 'Boom' })] });
    configureApi({
      fetch: async () => new Response(JSON.stringify({ status: 'error', error: 'sound_not_found' }), { status: 404 }),
    });
    renderScreen(soundboard, 'tab=mine');
    await act(() => settle());
    for (const answer of ['Cancel', 'Delete']) {
      optionsButton().focus();
      fireEvent.click(optionsButton());
      await act(async () => (await shell.menu()).choose('delete'));
      const dialog = screen.getByRole('alertdialog', { name: 'Delete this sound?' });
      expect(dialog.contains(document.activeElement)).toBe(true);
      if (answer === 'Cancel') fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      else fireEvent.click(within(dialog).getByRole('button', { name: answer }));
      await act(() => settle());
      expect(screen.queryByRole('alertdialog')).toBeNull();
    }
    expect(screen.queryByRole('button', { name: 'Sound options' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'My sounds' }));
  });

  it('gives the focus back to the add button after the add-to menu and the dialog it led to', async () => {
    const full = board(
      'full',
      Array.from({ length: 15 }, (_, i) => pad(`p${i}`, { catalogId: `c${i}` })),
    );
    const { soundboard, shell } = mount({ boards: [full, board('free')] });
    shell.method('soundboardCatalog', {
      sounds: [{ id: 'horn', name: 'Horn', path: '/cat/horn.mp3', category: 'memes', trending: 1 }],
      boards: [],
    });
    renderScreen(soundboard, 'tab=library');
    await act(() => settle());
    const add = screen.getByRole('button', { name: 'Add to board' });
    add.focus();
    fireEvent.click(add);
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'full · Full' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'full · Full' }));
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.activeElement).toBe(add);

    // The add button's tooltip gives way to the list it opened, and comes back after it.
    expect(add.getAttribute('title')).toBe('Add to board');
    fireEvent.click(add);
    expect(add.hasAttribute('title')).toBe(false);
    expect(add.getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(screen.getByRole('menuitem', { name: 'free · 0/15' }));
    await act(() => settle());
    expect(soundboard.store.getState().boards[1]!.pads[0]).toMatchObject({ catalogId: 'horn' });
    expect(document.activeElement).toBe(add);
    expect(add.getAttribute('title')).toBe('Add to board');
  });
});

describe('what the lists show', () => {
  it('says the sounds could not be loaded when the sounds API fails, and loads them with a retry', async () => {
    const { soundboard, shell } = mount();
    renderScreen(soundboard, 'tab=library');
    await act(() => settle());
    expect(screen.getByText("Sounds couldn't be loaded.")).toBeTruthy();
    expect(screen.queryByText('No sounds are available yet.')).toBeNull();
    shell.method('soundboardCatalog', { sounds: [{ id: 'horn', name: 'Horn', path: '/cat/horn.mp3' }], boards: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await act(() => settle());
    expect(screen.getByRole('button', { name: 'Preview: Horn' })).toBeTruthy();
    expect(screen.queryByText("Sounds couldn't be loaded.")).toBeNull();
  });

  it('lists a sound once and no sound without a name', async () => {
    const { soundboard, shell } = mount();
    shell.method('soundboardCatalog', {
      sounds: [
        { id: 'horn', name: 'Horn', path: '/cat/horn.mp3' },
        { id: 'horn', name: 'Horn again', path: '/cat/horn2.mp3' },
        { id: 'blank', name: ' \u200e ', path: '/cat/blank.mp3' },
        { id: 'object', name: { en: 'Object' }, path: '/cat/object.mp3' },
        { id: 'none', path: '/cat/none.mp3' },
      ],
      boards: [],
    });
    renderScreen(soundboard, 'tab=library');
    await act(() => settle());
    expect(
      screen.getAllByRole('button', { name: /^Preview: / }).map((tile) => tile.getAttribute('aria-label')),
    ).toEqual(['Preview: Horn']);
  });

  it('cuts long names with an ellipsis in the grids, and the board, and keeps a line for combining marks', async () => {
    const long = 'W'.repeat(1 << 20);
    const marks = '\u0301\u0308\u0301';
    const { soundboard, shell } = mount({
      boards: [{ ...board('b', [pad('p1', { catalogId: 'c1', name: 'Pad name' })]), name: long }],
    });
    shell.method('soundboardCatalog', {
      sounds: [
        { id: 'long', name: long, path: '/cat/long.mp3' },
        { id: 'marks', name: marks, path: '/cat/marks.mp3' },
      ],
      boards: [],
    });
    renderScreen(soundboard, 'tab=library');
    await act(() => settle());
    const names = [...document.querySelectorAll('.sb-tile-name')];
    expect(names.map((name) => name.textContent)).toEqual([long, marks]);
    for (const name of names) expect(name.classList.contains('name-cut')).toBe(true);

    cleanup();
    renderScreen(soundboard, 'tab=boards');
    await act(() => settle());
    const card = document.querySelector('.sb-board-card-name')!;
    expect(card.textContent).toBe(long);
    expect(card.classList.contains('name-cut')).toBe(true);

    cleanup();
    renderScreen(soundboard, 'tab=boards&board=mine:b');
    await act(() => settle());
    expect(document.querySelector('.sb-board-title')!.classList.contains('name-cut')).toBe(true);
    expect(document.querySelector('.sb-pad-name')!.classList.contains('name-cut')).toBe(true);

    // The style itself: one line, an ellipsis, no wider than its box, and a line's height.
    const sheet = readFileSync(`${process.cwd()}/src/components/name-cut/name-cut.css`, 'utf8');
    const rule = /\.name-cut \{([^}]*)\}/.exec(sheet)![1]!;
    for (const declaration of [
      'min-inline-size: 0',
      'max-inline-size: 100%',
      'min-block-size: 1lh',
      'overflow: hidden',
      'text-overflow: ellipsis',
      'white-space: nowrap',
    ])
      expect(rule).toContain(declaration);
    // A name inside a text of its own is cut there.
    expect(cutName(long)).toBe(`${'W'.repeat(39)}…`);
    expect(cutName('Short')).toBe('Short');
  });

  it('tells once that kept boards were set aside, until the notice is closed', async () => {
    const { soundboard } = mount();
    soundboard.store.setState({ boardsSetAside: 1 });
    renderScreen(soundboard, 'tab=boards');
    await act(() => settle());
    const notice = screen.getByText(/^Saved boards that couldn.t be read were set aside\./);
    const close = within(notice.parentElement!).getByRole('button', { name: 'Close' });
    close.focus();
    fireEvent.click(close);
    expect(soundboard.store.getState().boardsSetAside).toBe(0);
    expect(screen.queryByText(/were set aside/)).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Boards' }));
  });

  it('restores the set-aside boards that read now, and deletes the others once the user confirms', async () => {
    const mirror = memoryMirror({
      [SET_ASIDE_STORE_KEY]: JSON.stringify([
        {
          id: 'old',
          name: 'Old board',
          pads: [
            { id: 'p1', catalogId: 'c1' },
            { id: 'p2', mic: 'odd' },
          ],
        },
        { id: 'long', name: 'x'.repeat(100), pads: [] },
      ]),
    });
    const store = createSoundboardStore(mirror);
    store.setState({ boardsSetAside: 2 });
    const { soundboard } = mount({ store });
    renderScreen(soundboard, 'tab=boards');
    await act(() => settle());

    const restore = screen.getByRole('button', { name: 'Restore' });
    restore.focus();
    fireEvent.click(restore);
    await act(() => settle());
    expect(screen.getByRole('button', { name: /^Old board/ })).toBeTruthy();
    expect(screen.getByText("Some set-aside boards still can't be read. You can delete them.")).toBeTruthy();
    expect(document.activeElement).toBe(restore);

    const remove = screen.getByRole('button', { name: 'Delete' });
    remove.focus();
    fireEvent.click(remove);
    let dialog = screen.getByRole('alertdialog', { name: 'Delete the set-aside boards?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(JSON.parse(mirror.values.get(SET_ASIDE_STORE_KEY)!)).toHaveLength(1);
    expect(document.activeElement).toBe(remove);
    fireEvent.click(remove);
    dialog = screen.getByRole('alertdialog', { name: 'Delete the set-aside boards?' });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' })));
    await act(() => settle());
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(mirror.values.get(SET_ASIDE_STORE_KEY)).toBe('');
    expect(screen.queryByText(/set aside|set-aside/)).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'Boards' }));
  });
});

describe('importing a file', () => {
  it('says an empty file is empty, and gives it neither to the engine nor to the editor', async () => {
    const { soundboard, shell, engine } = mount();
    const removed: string[] = [];
    shell.method('soundboardImportFile', { path: '/soundboard/import-1.wav', name: 'empty.wav' });
    shell.method('soundboardFileSize', { bytes: 0 });
    shell.method('soundboardRemoveFile', (payload: { path: string }) => {
      removed.push(payload.path);
      return { removed: true };
    });
    renderScreen(soundboard, 'tab=mine', 'en', '/home/me/empty.wav');
    fireEvent.click(screen.getByRole('button', { name: 'Upload sound' }));
    await act(() => settle());
    expect(screen.getByText('This file is empty.')).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(engine.requests).not.toContain('/product/sounds/waveform');
    expect(removed).toEqual(['/soundboard/import-1.wav']);
  });
});
