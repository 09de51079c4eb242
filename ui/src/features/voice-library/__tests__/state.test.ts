import { afterEach, describe, expect, it, vi } from 'vitest';
import german from '../../../lib/locale/tables/de.json';
import japanese from '../../../lib/locale/tables/ja.json';
import { translate, type Translate } from '../../../lib/locale/translate';
import { voiceDisplayName, type VoiceEntry } from '../../../services/api/library';
import { mergeVoiceLibrary } from '../../../services/api/merge';
import { createCommunityList, SEARCH_DELAY_MS, type CommunityApi } from '../state/community-list';
import { communityErrorKey, publishErrorKey, rejectionKey } from '../state/errors';
import { filterVoices, inTab, kindKey, resolveTab, sharedNames } from '../state/filter';

const voice = (id: string, extra: Partial<VoiceEntry> = {}): VoiceEntry => ({ id, name: id, ...extra });
const LIBRARY = [
  voice('fx_clean_mic', { name: 'Clean Mic', category: 'effects' }),
  voice('aria', { name: 'Aria', category: 'celebrity', tags: ['Warm', 'narrator'] }),
  voice('senator', { name: 'The Senator', category: 'politics' }),
  voice('custom-1', { name: 'My Radio', isCustom: true }),
  voice('community-lark', { name: 'Lark', isCommunity: true }),
];

afterEach(() => vi.useRealTimers());

describe('filtering', () => {
  const ids = (
    tab: Parameters<typeof filterVoices>[1]['tab'],
    search = '',
    favourites: string[] = [],
    hidden: string[] = [],
  ) =>
    filterVoices(LIBRARY, { tab, search, favourites: new Set(favourites), hidden: new Set(hidden) }).map((v) => v.id);

  it('applies tabs, categories, favourites, the search over name, id, category and tags, and the hidden voices', () => {
    expect(ids('my-voices')).toEqual(['custom-1', 'community-lark']);
    expect(ids('celebrities')).toEqual(['aria']);
    expect(ids('politicians')).toEqual(['senator']);
    expect(ids('effects')).toEqual(['fx_clean_mic']);
    expect(ids('favourites', '', ['senator'])).toEqual(['senator']);
    expect(ids('all', '  NARRATOR ')).toEqual(['aria']);
    expect(ids('all', 'politics')).toEqual(['senator']);
    expect(ids('all', '', [], ['aria', 'senator'])).toEqual(['fx_clean_mic', 'custom-1', 'community-lark']);
  });

  // Kana and width variants fold together: hiragana finds katakana, half-width finds full-width.
  it.each([
    ['de', 'mikro', ['fx_bad_mic', 'fx_clean_mic', 'fx_crackly_mic', 'fx_studio_mic']],
    ['de', 'MIC', ['fx_bad_mic', 'fx_clean_mic', 'fx_crackly_mic', 'fx_studio_mic']],
    ['de', 'Roboter', ['fx_robot']],
    ['ja', 'ロボット', ['fx_robot']],
    ['ja', 'ろぼっと', ['fx_robot']],
    ['ja', 'ﾛﾎﾞｯﾄ', ['fx_robot']],
    ['ja', 'ＲＯＢＯＴ', ['fx_robot']],
  ])(
    '%s: "%s" finds a voice by the name shown in the interface language or its English name',
    (code, search, wanted) => {
      const library = mergeVoiceLibrary([voice('aria', { name: 'Aria', category: 'professional' })]);
      const shownIn: Translate = (key, params) => translate(code === 'de' ? german : japanese, key, params);
      const found = filterVoices(library, {
        tab: 'all',
        search,
        favourites: new Set(),
        hidden: new Set(),
        shownName: (v) => voiceDisplayName(v, shownIn),
      }).map((v) => v.id);
      expect(found.sort()).toEqual(wanted);
    },
  );

  // Every category the services send has its tab; custom and community voices go by their flags.
  it.each([
    [{ category: 'professional' }, 'professional'],
    [{ category: 'games' }, 'games'],
    [{ category: 'movies' }, 'movies'],
    [{ category: 'movie' }, 'movies'],
    [{ category: 'celebrities' }, 'celebrities'],
    [{ category: 'celebrity' }, 'celebrities'],
    [{ category: 'politics' }, 'politicians'],
    [{ category: 'effects' }, 'effects'],
    [{ category: 'custom', isCustom: true }, 'my-voices'],
    [{ category: 'community', isCommunity: true }, 'my-voices'],
  ] as const)('a voice of %j shows under %s', (extra, tab) => {
    expect(inTab(voice('v', extra), tab, new Set())).toBe(true);
  });

  it('tells cards that show the same name apart by what they are', () => {
    const library = mergeVoiceLibrary([
      voice('monster', { name: 'Monster', category: 'movie' }),
      voice('aria', { name: 'Aria' }),
    ]);
    const shown = (v: VoiceEntry) => voiceDisplayName(v, (key) => translate(undefined, key));
    expect([...sharedNames(library, shown)]).toEqual(['monster']);
    const monsters = library.filter((v) => shown(v) === 'Monster');
    expect(monsters.map(kindKey)).toEqual(['soundboard.categoryVoices', 'voice.effects']);
    expect(kindKey(voice('x', { isCustom: true }))).toBe('customVoice.title');
  });

  it.each([
    [null, { community: true, favourites: true }, 'all'],
    ['movies', { community: true, favourites: true }, 'movies'],
    ['favourites', { community: true, favourites: false }, 'all'],
    ['community', { community: false, favourites: true }, 'all'],
    ['nonsense', { community: true, favourites: true }, 'all'],
  ])('reads the tab %s as %s', (param, available, tab) => {
    expect(resolveTab(param, available)).toBe(tab);
  });
});

describe('error texts', () => {
  it('maps the server codes of publishing, the community and rejections', () => {
    expect(
      ['publishing_not_open', 'community_banned', 'too_many_attempts', 'image_required', 'x'].map((m) =>
        publishErrorKey(new Error(m)),
      ),
    ).toEqual([
      'community.errorPublishNotOpen',
      'community.errorBanned',
      'community.errorTooManyAttempts',
      'community.publishImageRequired',
      'community.errorGeneric',
    ]);
    expect(
      ['save_limit_reached', 'too_many_votes', 'too_many_reports', 'own_voice', 'voice_not_found', 'x'].map((m) =>
        communityErrorKey(new Error(m)),
      ),
    ).toEqual([
      'community.errorLimit',
      'community.errorRateLimited',
      'community.errorRateLimited',
      'community.errorOwnVoice',
      'community.errorUnavailable',
      'community.errorGeneric',
    ]);
    expect(
      ['nsfw_nudity', 'reports_many', 'restricted_likeness', 'audio_noise', 'duplicate_sample', 'spam', null].map(
        rejectionKey,
      ),
    ).toEqual([
      'community.rejectedContent',
      'community.rejectedContent',
      'community.rejectedContent',
      'community.rejectedAudio',
      'community.rejectedAudio',
      'community.rejectedOther',
      'community.rejectedOther',
    ]);
  });
});

describe('the community list', () => {
  const entry = (id: string, extra: Partial<VoiceEntry> = {}): VoiceEntry => ({
    id,
    name: id,
    up: 10,
    down: 2,
    myVote: 0,
    saved: false,
    isOwn: false,
    ...extra,
  });

  function api(pages: Record<string, { data: VoiceEntry[]; nextCursor: string | null }>) {
    const calls: string[] = [];
    const list: CommunityApi['list'] = vi.fn(async (sort, q, cursor) => {
      const key = `${sort}|${q ?? ''}|${cursor ?? ''}`;
      calls.push(key);
      const page = pages[key];
      if (!page) throw new Error('server_failed');
      return page;
    });
    return { calls, list, vote: vi.fn(async () => ({ up: 11, down: 2, myVote: 1 })) };
  }

  it('searches 300 ms after the last key, from two characters, and drops superseded answers', async () => {
    vi.useFakeTimers();
    const server = api({
      'best||': { data: [entry('a')], nextCursor: null },
      'best|la rk|': { data: [entry('lark')], nextCursor: null },
    });
    const list = createCommunityList(server);
    await vi.runAllTimersAsync();
    for (const text of ['l', 'la', 'la ', 'la  rk ']) {
      list.setSearch(text);
      vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(server.calls).toEqual(['best||', 'best|la rk|']);
    expect(list.getState().items.map((i) => i.id)).toEqual(['lark']);
    list.setSearch('l');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(server.calls.at(-1)).toBe('best||');
  });

  it('pages by cursor, skips entries already shown, and stops paging after a failed page', async () => {
    const server = api({
      'newest||': { data: [entry('a'), entry('b')], nextCursor: '2' },
      'newest||2': { data: [entry('b'), entry('c')], nextCursor: '4' },
    });
    const list = createCommunityList(server);
    list.setSort('newest');
    await vi.waitFor(() => expect(list.getState().status).toBe('ready'));
    list.loadMore();
    await vi.waitFor(() => expect(list.getState().items.map((i) => i.id)).toEqual(['a', 'b', 'c']));
    list.loadMore();
    await vi.waitFor(() => expect(list.getState().nextCursor).toBeNull());
    expect(list.getState().items).toHaveLength(3);
  });

  it('votes at once, takes the server counts, sends 0 for the same vote again, and restores on failure', async () => {
    const server = api({ 'best||': { data: [entry('a'), entry('own', { isOwn: true })], nextCursor: null } });
    const list = createCommunityList(server);
    await vi.waitFor(() => expect(list.getState().status).toBe('ready'));
    const pending = list.vote('a', 1);
    expect(list.getState().items[0]).toMatchObject({ up: 11, myVote: 1 });
    await pending;
    server.vote.mockResolvedValueOnce({ up: 10, down: 2, myVote: 0 });
    await list.vote('a', 1);
    expect(server.vote).toHaveBeenLastCalledWith('a', 0);
    expect(list.getState().items[0]).toMatchObject({ up: 10, down: 2, myVote: 0 });
    server.vote.mockRejectedValueOnce(new Error('too_many_votes'));
    await list.vote('a', -1);
    expect(list.getState().items[0]).toMatchObject({ up: 10, down: 2, myVote: 0 });
    expect(list.getState().error).toBe('community.errorRateLimited');
    await list.vote('own', 1);
    expect(server.vote).toHaveBeenCalledTimes(3);
  });

  it('offers a retry of a failed first page', async () => {
    const server = api({});
    const list = createCommunityList(server);
    await vi.waitFor(() => expect(list.getState().status).toBe('failed'));
    server.list = vi.fn(async () => ({ data: [entry('a')], nextCursor: null }));
    (list as unknown as { retry(): void }).retry();
    await vi.waitFor(() => expect(list.getState().status).toBe('ready'));
  });
});
