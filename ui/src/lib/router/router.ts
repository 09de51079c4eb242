// The pages' in-memory router: a history of locations (path, query, fragment) that navigation
// pushes onto and redirects replace. Where a path leads is the route table's business: it answers
// a redirect, and the router follows it in place of the entry it was asked for.
import { createContext, useContext } from 'react';
import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';

export interface Location {
  // Always begins with "/".
  path: string;
  // Without the leading "?".
  search: string;
  // Without the leading "#".
  hash: string;
}

export interface RouterState {
  entries: readonly Location[];
  index: number;
  location: Location;
}

// Where a location leads instead, or null when it stays.
export type Redirect = (location: Location) => string | null;

export interface Router {
  store: StoreApi<RouterState>;
  navigate(to: string, options?: { replace?: boolean }): void;
}

export function parseLocation(to: string): Location {
  const hashAt = to.indexOf('#');
  const hash = hashAt < 0 ? '' : to.slice(hashAt + 1);
  const rest = hashAt < 0 ? to : to.slice(0, hashAt);
  const queryAt = rest.indexOf('?');
  const search = queryAt < 0 ? '' : rest.slice(queryAt + 1);
  const path = queryAt < 0 ? rest : rest.slice(0, queryAt);
  return { path: path.startsWith('/') ? path : `/${path}`, search, hash };
}

// A chain of redirects longer than this is a loop in the route table.
const MAX_REDIRECTS = 8;

export function createRouter(initial = '/', redirect: Redirect = () => null): Router {
  const follow = (to: string): Location => {
    let location = parseLocation(to);
    for (let hops = 0; hops < MAX_REDIRECTS; hops += 1) {
      const next = redirect(location);
      if (next === null) break;
      location = parseLocation(next);
    }
    return location;
  };
  const first = follow(initial);
  const store = createStore<RouterState>()(() => ({ entries: [first], index: 0, location: first }));
  return {
    store,
    navigate(to, { replace = false } = {}) {
      const location = follow(to);
      const { entries, index } = store.getState();
      const kept = entries.slice(0, replace ? index : index + 1);
      store.setState({ entries: [...kept, location], index: kept.length, location });
    },
  };
}

export const RouterContext = createContext<Router | null>(null);

export function useRouter(): Router {
  const router = useContext(RouterContext);
  if (!router) throw new Error('useRouter must be used inside RouterContext.');
  return router;
}

export function useLocation(): Location {
  return useStore(useRouter().store, (state) => state.location);
}
