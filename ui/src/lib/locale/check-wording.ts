// Wording a language's table keeps, beyond what the English table can tell: phrasings its writers
// avoid, and words that must not stand for two different things in one place (a dialog, or the
// whole table), where a reader could not tell which is meant. A text's meaning is read from its
// English text. Answers one line per problem, empty when the table is sound.
import { pluralForm } from './check-table';
import type { Table } from './translate';

interface Avoided {
  code: string;
  find: RegExp;
  fault: string;
}

interface Clash {
  code: string;
  word: RegExp;
  // Keys under `area.`; the whole table when absent.
  area?: string;
  // The two meanings, as their English texts say them.
  meanings: readonly [RegExp, RegExp];
  fault: string;
}

const AVOIDED: readonly Avoided[] = [
  { code: 'ko', find: /습니다/, fault: 'a 합니다체 ending in a 해요체 table' },
  { code: 'hi', find: /, फिर से कोशिश/, fault: '"then try again" after a comma is फिर दोबारा कोशिश' },
  { code: 'pt-BR', find: /\b(?:você|a si) mesm[oa]s?\b/i, fault: 'a gendered "você mesmo"' },
];

const CLASHES: readonly Clash[] = [
  {
    code: 'ar',
    word: /افتراضي/,
    meanings: [/\bvirtual\b/i, /\bdefault\b/i],
    fault: 'افتراضي names the virtual microphone and the default one',
  },
  {
    code: 'th',
    word: /บันทึก/,
    area: 'customVoice',
    meanings: [/\bsav/i, /\brecord/i],
    fault: 'บันทึก stands for save and for record in one dialog',
  },
  {
    code: 'th',
    word: /ระดับเสียง(?!สูงต่ำ)/,
    meanings: [/\bvolume\b/i, /\bpitch\b/i],
    fault: 'ระดับเสียง stands for volume and for pitch',
  },
  {
    code: 'tr',
    word: /^Kaydet$/,
    area: 'customVoice',
    meanings: [/^Save$/i, /^Record$/i],
    fault: 'Kaydet is the label of save and of record in one dialog',
  },
];

// Which of a clash's meanings an English text has: only one of them, else none.
function meaningOf(clash: Clash, english: string): 0 | 1 | undefined {
  const [first, second] = clash.meanings.map((meaning) => meaning.test(english));
  if (first === second) return undefined;
  return first ? 0 : 1;
}

export function checkWording(reference: Table, table: Readonly<Record<string, unknown>>, code: string): string[] {
  const entries = Object.entries(table).filter((entry): entry is [string, string] => typeof entry[1] === 'string');
  const problems = AVOIDED.filter((rule) => rule.code === code).flatMap((rule) =>
    entries.filter(([, text]) => rule.find.test(text)).map(([key]) => `${key}: ${rule.fault}`),
  );
  for (const clash of CLASHES.filter((rule) => rule.code === code)) {
    const uses: [string[], string[]] = [[], []];
    for (const [key, text] of entries) {
      if (clash.area !== undefined && !key.startsWith(`${clash.area}.`)) continue;
      if (!clash.word.test(text)) continue;
      const meaning = meaningOf(clash, reference[pluralForm(key)?.base ?? key] ?? '');
      if (meaning !== undefined) uses[meaning].push(key);
    }
    const [first, second] = uses;
    if (first.length > 0 && second.length > 0) problems.push(`${second.join(', ')}: ${clash.fault} (${first[0]})`);
  }
  return problems;
}
