// The built-in effect presets (the engine's preset objects) and their pictures, which ship
// inside the page script as data URLs. scripts/make-effect-artwork.mjs draws the pictures.
import type { TranslationKey } from '../../../lib/locale/translate';
import table from './presets.json';

export interface EffectBlock {
  type: string;
  [parameter: string]: unknown;
}

export interface EffectPreset {
  name: string;
  group?: string;
  output_gain_db?: number;
  chain: EffectBlock[];
  [member: string]: unknown;
}

const PRESETS: Readonly<Record<string, EffectPreset>> = table;

const PICTURES = import.meta.glob<string>('./images/*.webp', { eager: true, query: '?inline', import: 'default' });

// Used only by the voice "monster"; every other built-in preset is also an effect voice.
export const MONSTER_STACK = 'monster_stack';

// The built-in effects in library order.
export const BUILT_IN_EFFECTS: readonly string[] = Object.keys(PRESETS).filter((name) => name !== MONSTER_STACK);

export function hasBuiltInPreset(name: string): boolean {
  return Object.hasOwn(PRESETS, name);
}

export function builtInPreset(name: string): EffectPreset {
  const preset = hasBuiltInPreset(name) ? PRESETS[name] : undefined;
  if (!preset) throw new Error(`Missing effect preset ${name}`);
  return preset;
}

export const GENERIC_EFFECT_PICTURE: string = PICTURES['./images/generic.webp'] ?? '';

// The effect's own picture, or the generic one.
export function effectPicture(name: string): string {
  return PICTURES[`./images/${name}.webp`] ?? GENERIC_EFFECT_PICTURE;
}

// The locale key of a built-in effect's name: "effects." + the preset name in camel case.
export function effectNameKey(name: string): TranslationKey | undefined {
  if (!BUILT_IN_EFFECTS.includes(name)) return undefined;
  return `effects.${name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase())}` as TranslationKey;
}
