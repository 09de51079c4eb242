import { describe, expect, it } from 'vitest';
import { createRouter, parseLocation } from '../router';

describe('the in-memory router', () => {
  it('reads path, query and fragment', () => {
    expect(parseLocation('/settings#account-plan')).toEqual({ path: '/settings', search: '', hash: 'account-plan' });
    expect(parseLocation('/?tab=my-voices')).toEqual({ path: '/', search: 'tab=my-voices', hash: '' });
    expect(parseLocation('sounds?tab=boards&board=b1#x')).toEqual({
      path: '/sounds',
      search: 'tab=boards&board=b1',
      hash: 'x',
    });
  });

  it('pushes navigations and follows redirects in place of the entry asked for', () => {
    const router = createRouter('/old', (location) => ({ '/old': '/', '/a': '/b', '/b': '/c' })[location.path] ?? null);
    expect(router.store.getState().location.path).toBe('/');
    router.navigate('/settings');
    router.navigate('/a');
    const { entries, index, location } = router.store.getState();
    expect(entries.map((entry) => entry.path)).toEqual(['/', '/settings', '/c']);
    expect(index).toBe(2);
    expect(location.path).toBe('/c');
    router.navigate('/settings', { replace: true });
    expect(router.store.getState().entries.map((entry) => entry.path)).toEqual(['/', '/settings', '/settings']);
  });

  it('stops a redirect loop', () => {
    const router = createRouter('/x', (location) => (location.path === '/x' ? '/y' : '/x'));
    expect(['/x', '/y']).toContain(router.store.getState().location.path);
  });
});
