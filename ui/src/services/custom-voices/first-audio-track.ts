// MP4, M4A and MOV files with several audio tracks: the webview's decoder takes whichever track's
// decoder is ready first, so every audio track but the first is hidden from it. Their `trak` boxes
// become `free` boxes of the same size, which leaves every offset in the file as it was.

interface Box {
  type: string;
  start: number; // of the header
  body: number; // of the contents
  end: number;
}

function boxes(view: DataView, from: number, to: number): Box[] {
  const found: Box[] = [];
  let at = from;
  while (at + 8 <= to) {
    let size = view.getUint32(at);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = Number(view.getBigUint64(at + 8));
      body = at + 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < body - at || at + size > to) break;
    const type = String.fromCharCode(view.getUint8(at + 4), view.getUint8(at + 5), view.getUint8(at + 6), view.getUint8(at + 7));
    found.push({ type, start: at, body, end: at + size });
    at += size;
  }
  return found;
}

const child = (view: DataView, box: Box, type: string) => boxes(view, box.body, box.end).find((inner) => inner.type === type);

function isAudioTrack(view: DataView, trak: Box): boolean {
  const mdia = child(view, trak, 'mdia');
  const hdlr = mdia && child(view, mdia, 'hdlr');
  // version and flags, pre_defined, then the handler type.
  if (!hdlr || hdlr.body + 12 > hdlr.end) return false;
  return view.getUint32(hdlr.body + 8) === 0x736f756e; // 'soun'
}

// The file with its first audio track only (the same buffer when there is nothing to hide).
export function firstAudioTrackOnly(bytes: ArrayBuffer): ArrayBuffer {
  const view = new DataView(bytes);
  const moov = boxes(view, 0, bytes.byteLength).find((box) => box.type === 'moov');
  if (!moov) return bytes;
  const audio = boxes(view, moov.body, moov.end).filter((box) => box.type === 'trak' && isAudioTrack(view, box));
  if (audio.length < 2) return bytes;
  const copy = bytes.slice(0);
  const out = new Uint8Array(copy);
  for (const trak of audio.slice(1)) out.set([0x66, 0x72, 0x65, 0x65], trak.start + 4); // 'free'
  return copy;
}
