// Text as a search compares it: compatibility forms (half- and full-width letters and katakana)
// become their usual ones, hiragana becomes katakana, and case is ignored, so "ろぼっと" and
// "ﾛﾎﾞｯﾄ" find "ロボット", and "ＲＯＢＯＴ" finds "Robot".
const HIRAGANA = /[\u3041-\u3096\u309d\u309e]/g;
const KATAKANA_OFFSET = 0x60;

export function foldForSearch(text: string): string {
  return text
    .normalize('NFKC')
    .replace(HIRAGANA, (kana) => String.fromCharCode(kana.charCodeAt(0) + KATAKANA_OFFSET))
    .toLowerCase();
}
