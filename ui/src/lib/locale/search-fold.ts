// Text as a search compares it: compatibility forms (half- and full-width letters and katakana)
// become their usual ones, hiragana becomes katakana, and case is ignored, so "ろぼっと" and
// "ﾛﾎﾞｯﾄ" find "ロボット", and "ＲＯＢＯＴ" finds "Robot".
const HIRAGANA = /[\u3041-\u3096\u309d\u309e]/g;
const KATAKANA_OFFSET = 0x60;

// ASCII is its own compatibility form and has no kana: lower-casing is its whole fold.
function isAscii(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) if (text.charCodeAt(i) > 0x7f) return false;
  return true;
}

export function foldForSearch(text: string): string {
  if (isAscii(text)) return text.toLowerCase();
  return text
    .normalize('NFKC')
    .replace(HIRAGANA, (kana) => String.fromCharCode(kana.charCodeAt(0) + KATAKANA_OFFSET))
    .toLowerCase();
}
