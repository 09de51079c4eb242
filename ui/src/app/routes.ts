// The application's route table: which screen each path shows inside the frame, the paths that
// lead elsewhere, and the screen names analytics counts views under.
import type { Location } from '../lib/router/router';

export type Screen = 'library' | 'sounds' | 'settings' | 'dev';

export type RouteMatch = { screen: Screen } | { notFound: true };

const SCREENS: Readonly<Record<string, Screen>> = {
  '/': 'library',
  '/voice-library': 'library',
  '/sounds': 'sounds',
  '/settings': 'settings',
  '/dev': 'dev',
};

const REDIRECTS: Readonly<Record<string, string>> = {
  '/my-voices': '/?tab=my-voices',
  '/soundboard': '/sounds',
  '/lab': '/lab/quavora-vc',
  '/lab/quavora-vc': '/',
};

// Where a path leads instead: the fixed redirects, and the developer route for anyone who is
// not a developer.
export function redirectFor(location: Location, developer: boolean): string | null {
  if (location.path === '/dev' && !developer) return '/';
  return REDIRECTS[location.path] ?? null;
}

export function matchRoute(path: string): RouteMatch {
  const screen = SCREENS[path];
  return screen ? { screen } : { notFound: true };
}

const SCREEN_NAMES: Readonly<Record<string, string>> = {
  '/': 'voice_library',
  '/voice-library': 'voice_library',
  '/settings': 'settings',
  '/dev': 'dev',
  '/lab': 'quavora_vc_lab',
  '/lab/quavora-vc': 'quavora_vc_lab',
};

// The `screen_name` of a path's `screen_view`; any other path is sent as itself.
export function screenName(path: string): string {
  return SCREEN_NAMES[path] ?? path;
}
