// Readers of voice entries at the client's edge: what the server (or the persisted store) sent is
// read into a record of the members the pages know, each of its type. An entry without a usable
// id is dropped, a member of the wrong type is left out, an id seen before is dropped, and a text
// a person will see loses its control characters and the characters that reorder its display.
import {
  asBool as bool,
  asFinite as finite,
  asText as text,
  asTextOrNull as textOrNull,
  isObject,
  readUnique,
} from '../../lib/json/read';
import type { EffectBlock, EffectPreset } from './presets/builtin';
import { isVisibility, type VoiceCommunity, type VoiceEntry } from './library';

// C0 and C1 controls, the line and paragraph separators, and the bidirectional embeddings,
// overrides and isolates (a right-to-left override shows "gnp.exe" as "exe.png").
// eslint-disable-next-line no-control-regex -- matching control characters is the point
const UNSHOWN = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;

// A text to show, without control or reordering characters; nothing for anything but a text.
export function cleanText(value: unknown): string | undefined {
  return typeof value === 'string' ? value.replace(UNSHOWN, '') : undefined;
}

function readCommunity(value: unknown): VoiceCommunity | undefined {
  if (!isObject(value)) return undefined;
  return {
    visibility: isVisibility(value['visibility']) ? value['visibility'] : 'private',
    removalRequested: value['removalRequested'] === true,
    protected: value['protected'] === true,
    up: finite(value['up']) ?? 0,
    reasonCode: text(value['reasonCode']) ?? null,
  };
}

// A block's parameters are plain values; a parallel block's branches hold chains of their own.
function readChain(value: unknown): EffectBlock[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const chain: EffectBlock[] = [];
  for (const block of value) {
    if (!isObject(block) || typeof block['type'] !== 'string') return undefined;
    const out: EffectBlock = { type: block['type'] };
    for (const [name, parameter] of Object.entries(block)) {
      if (name === 'type') continue;
      if (name === 'branches') {
        if (!Array.isArray(parameter)) return undefined;
        const branches: Record<string, unknown>[] = [];
        for (const branch of parameter) {
          if (!isObject(branch)) return undefined;
          const read: Record<string, unknown> = {};
          if (branch['gain_db'] !== undefined) {
            if (finite(branch['gain_db']) === undefined) return undefined;
            read['gain_db'] = branch['gain_db'];
          }
          if (branch['chain'] !== undefined) {
            const inner = readChain(branch['chain']);
            if (!inner) return undefined;
            read['chain'] = inner;
          }
          branches.push(read);
        }
        out['branches'] = branches;
      } else if (['number', 'string', 'boolean'].includes(typeof parameter)) {
        if (typeof parameter === 'number' && !Number.isFinite(parameter)) return undefined;
        out[name] = parameter;
      } else {
        return undefined;
      }
    }
    chain.push(out);
  }
  return chain;
}

// An effect preset of the shape the engine parses, or nothing; the engine checks the blocks'
// parameters itself.
export function readEffectPreset(value: unknown): EffectPreset | undefined {
  if (!isObject(value)) return undefined;
  const chain = readChain(value['chain']);
  const name = text(value['name']);
  if (!chain || name === undefined) return undefined;
  const preset: EffectPreset = { name, chain };
  const group = text(value['group']);
  if (group !== undefined) preset.group = group;
  const gain = finite(value['output_gain_db']);
  if (gain !== undefined) preset.output_gain_db = gain;
  return preset;
}

function readEffect(value: unknown): VoiceEntry['effect'] {
  if (!isObject(value) || typeof value['id'] !== 'string') return undefined;
  const preset = readEffectPreset(value['preset']);
  return preset ? { id: value['id'], preset } : undefined;
}

type Members = Required<Omit<VoiceEntry, 'id'>>;
// The members of a voice entry and how each is read; a member whose reader answers nothing is
// left out.
type Readers = { [K in keyof Members]: (value: unknown) => Members[K] | undefined };
const MEMBERS: Readers = {
  name: cleanText,
  category: text,
  tags: (value) =>
    Array.isArray(value) ? value.map(cleanText).filter((tag): tag is string => tag !== undefined) : undefined,
  image: textOrNull,
  thumb: textOrNull,
  fx: textOrNull,
  isCustom: bool,
  isCommunity: bool,
  realtime_sample_checksum: textOrNull,
  sample_checksum: textOrNull,
  realtime_checksum: textOrNull,
  realtime_updatedAt: textOrNull,
  median_f0: (value) => (value === null ? null : finite(value)),
  community: readCommunity,
  up: finite,
  down: finite,
  myVote: (value) => (value === 1 || value === -1 || value === 0 ? value : undefined),
  saved: bool,
  isOwn: bool,
  effect: readEffect,
};

const isMember = (name: string): name is keyof Members => Object.hasOwn(MEMBERS, name);

function put<K extends keyof Members>(entry: Partial<Members>, member: K, value: unknown): void {
  const read = MEMBERS[member](value);
  if (read !== undefined) entry[member] = read;
}

// One entry, or null without an id.
export function readVoiceEntry(value: unknown): VoiceEntry | null {
  if (!isObject(value) || typeof value['id'] !== 'string' || value['id'] === '') return null;
  const entry: VoiceEntry = { id: value['id'] };
  for (const member of Object.keys(value)) if (isMember(member)) put(entry, member, value[member]);
  return entry;
}

// A list: entries without an id dropped, an id kept once (its first entry); anything but a list
// is empty.
export const readVoiceList = (value: unknown): VoiceEntry[] => readUnique(value, readVoiceEntry);
