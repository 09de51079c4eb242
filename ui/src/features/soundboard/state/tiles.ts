// Tiles of the lists: the colour and letter of a tile without a picture, and the paging of long
// lists.
import { foldForSearch } from '../../../lib/locale/search-fold';

export const PAGE_SIZE = 120;
export const SENTINEL_MARGIN_PX = 1200;
// How long a remote sound's tile stays in view before its file is fetched in the background.
export const VISIBLE_QUEUE_MS = 300;

export const TILE_COLOURS = [
  '#2f4c63',
  '#4a2a20',
  '#3a2747',
  '#1f3d33',
  '#4a3b1c',
  '#33383f',
  '#4a1f2a',
  '#20384a',
] as const;

// h = h × 31 + (each character's first UTF-16 unit), modulo 2^32; the colour is h modulo 8.
export function tileColour(name: string): string {
  let h = 0;
  for (const character of name) h = (h * 31 + character.charCodeAt(0)) % 4_294_967_296;
  return TILE_COLOURS[h % TILE_COLOURS.length]!;
}

export function tileLetter(name: string): string {
  const first = Array.from(name.trim())[0];
  return first ? first.toLocaleUpperCase() : '';
}

export const matchesSearch = (name: string, search: string): boolean => {
  const query = foldForSearch(search.trim());
  return query === '' || foldForSearch(name).includes(query);
};
