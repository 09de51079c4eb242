// Draws the pictures of the built-in effects (one per effect and a generic one) and writes them
// as 188 x 188 WebP files to src/services/api/presets/images/, encoded by Debian's Chromium.
// Run from ui/: node scripts/make-effect-artwork.mjs
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const SIZE = 188;
const out = new URL('../src/services/api/presets/images/', import.meta.url);
const presets = JSON.parse(readFileSync(new URL('../src/services/api/presets/presets.json', import.meta.url), 'utf8'));

// Background hues per display group.
const GROUP_COLOURS = {
  Mic: ['#0f3b3a', '#1eeba7'],
  Characters: ['#2a1746', '#b07cff'],
  Devices: ['#3d2a0c', '#ffb648'],
  Spaces: ['#0e2444', '#5aa9ff'],
  generic: ['#1a1d24', '#a6adb8'],
};

// Glyphs on a 100-unit canvas, stroked in the accent colour.
const MIC = '<rect x="40" y="18" width="20" height="36" rx="10"/><path d="M30 44a20 20 0 0 0 40 0M50 64v14M38 80h24"/>';
const GLYPHS = {
  clean_mic: `${MIC}<path d="M76 20l3 7 7 3-7 3-3 7-3-7-7-3 7-3z"/>`,
  studio_mic: `${MIC}<circle cx="22" cy="34" r="10"/><path d="M28 42l8 6"/>`,
  bad_mic: `${MIC}<path d="M46 24l6 10-5 6 6 8"/>`,
  crackly_mic: `${MIC}<path d="M72 22l8 4-6 4 8 4M20 26l-8 4 6 4-8 4"/>`,
  loose_cable:
    '<rect x="14" y="40" width="22" height="20" rx="4"/><path d="M20 40v-8M30 40v-8M36 50h12M58 50c8 0 8-16 18-16h10M52 44l4 12"/>',
  old_headset:
    '<path d="M24 56V48a26 26 0 0 1 52 0v8"/><rect x="16" y="54" width="14" height="22" rx="5"/><rect x="70" y="54" width="14" height="22" rx="5"/><path d="M30 72c6 10 20 12 28 8"/>',
  pitch:
    '<path d="M14 50c8-16 14-16 22 0s14 16 22 0 14-16 22 0"/><path d="M80 14v22M72 22l8-8 8 8M80 86V64M72 78l8 8 8-8"/>',
  robot:
    '<rect x="24" y="30" width="52" height="42" rx="8"/><path d="M50 30V18"/><circle cx="50" cy="15" r="4"/><circle cx="39" cy="48" r="5"/><circle cx="61" cy="48" r="5"/><path d="M38 62h24M16 44v14M84 44v14"/>',
  deep: '<path d="M12 40c10 0 10 20 20 20s10-20 20-20 10 20 20 20 10-20 16-20"/><path d="M50 66v20M42 78l8 8 8-8"/>',
  chipmunk:
    '<path d="M10 60l6-10 6 10 6-10 6 10 6-10 6 10 6-10 6 10 6-10 6 10 6-10 6 10"/><path d="M50 38V14M42 22l8-8 8 8"/>',
  monster:
    '<path d="M26 36l-8-18 18 10M74 36l8-18-18 10"/><path d="M22 40c0-8 12-14 28-14s28 6 28 14v22c0 12-12 22-28 22S22 74 22 62z"/><circle cx="38" cy="48" r="4"/><circle cx="62" cy="48" r="4"/><path d="M34 66l6 6 6-6 6 6 6-6 6 6"/>',
  female:
    '<circle cx="50" cy="38" r="18"/><path d="M50 56v28M38 72h24"/><path d="M74 20c6 4 6 12 0 16M82 14c10 8 10 20 0 28"/>',
  cartoon:
    '<path d="M18 24h64a6 6 0 0 1 6 6v32a6 6 0 0 1-6 6H44l-14 14v-14H18a6 6 0 0 1-6-6V30a6 6 0 0 1 6-6z"/><path d="M50 34l4 8 9 1-7 6 2 9-8-5-8 5 2-9-7-6 9-1z"/>',
  ghost:
    '<path d="M26 82V44a24 24 0 0 1 48 0v38l-8-8-8 8-8-8-8 8-8-8z"/><circle cx="41" cy="44" r="4"/><circle cx="59" cy="44" r="4"/>',
  alien:
    '<path d="M50 14c20 0 30 14 30 30 0 20-18 40-30 40S20 64 20 44c0-16 10-30 30-30z"/><path d="M32 44c6-2 12 2 14 8-6 2-12-2-14-8zM68 44c-6-2-12 2-14 8 6 2 12-2 14-8z"/>',
  wah: '<path d="M16 40h18l26-18v56L34 60H16z"/><path d="M70 36c6 8 6 20 0 28M78 28c10 12 10 32 0 44"/>',
  vibrato:
    '<path d="M10 50c4-12 8-12 12 0s8 12 12 0 8-12 12 0 8 12 12 0 8-12 12 0 8 12 12 0 6-12 8-6"/><path d="M20 76h60M20 24h60"/>',
  twins:
    '<circle cx="38" cy="40" r="14"/><circle cx="62" cy="40" r="14"/><path d="M16 82c0-14 10-22 22-22s22 8 22 22M40 82c0-14 10-22 22-22s22 8 22 22"/>',
  drunk: '<path d="M50 50c0-4 6-4 6 0 0 8-12 8-12 0 0-12 18-12 18 0 0 16-24 16-24 0 0-20 30-20 30 0 0 24-36 24-36 0"/>',
  walkie:
    '<rect x="32" y="28" width="36" height="58" rx="6"/><path d="M40 28V10M40 44h20M40 52h20M40 60h20"/><circle cx="50" cy="74" r="5"/>',
  megaphone:
    '<path d="M16 42h12l40-20v56L28 58H16z"/><path d="M28 58l6 20h8l-4-18"/><path d="M78 40l8-4M78 50h10M78 60l8 4"/>',
  telephone:
    '<path d="M22 30c8-8 14-8 18 0l4 10c2 4 0 6-4 8 2 8 6 12 14 14 2-4 4-6 8-4l10 4c8 4 8 10 0 18-10 10-30 4-44-10S12 40 22 30z"/>',
  bad_signal: '<path d="M18 80V66M34 80V54M50 80V42M66 80V30"/><path d="M70 14l14 14M84 14L70 28"/>',
  glitch:
    '<rect x="16" y="22" width="44" height="12"/><rect x="30" y="40" width="54" height="12"/><rect x="12" y="58" width="40" height="12"/><rect x="46" y="76" width="30" height="6"/>',
  eight_bit: '<path d="M26 32h12v-8h8v8h8v-8h8v8h12v12h-8v8h-8v8h-8v8h-8v8h-8v-8h-8v-8h-8v-8h-8V44h8z"/>',
  desk_fan:
    '<circle cx="50" cy="44" r="28"/><circle cx="50" cy="44" r="4"/><path d="M50 40c-4-10 0-18 8-18M54 46c10-2 16 4 14 12M46 46c-8 6-16 4-18-4M50 72v10M36 86h28"/>',
  cave: '<path d="M10 84c0-36 18-62 40-62s40 26 40 62"/><path d="M30 42l4 12 4-14M46 30l4 14 4-14M62 38l4 12 4-14"/>',
  echo: '<circle cx="24" cy="50" r="6"/><path d="M38 36a20 20 0 0 1 0 28M52 26a34 34 0 0 1 0 48M66 16a48 48 0 0 1 0 68"/>',
  cathedral: '<path d="M26 86V46l24-30 24 30v40z"/><path d="M40 86V58a10 10 0 0 1 20 0v28M50 16V6M45 10h10"/>',
  underwater:
    '<path d="M10 74c8-6 14-6 20 0s12 6 20 0 14-6 20 0 12 6 20 0"/><circle cx="40" cy="44" r="8"/><circle cx="60" cy="28" r="5"/><circle cx="54" cy="52" r="3"/>',
  stadium:
    '<ellipse cx="50" cy="58" rx="38" ry="18"/><ellipse cx="50" cy="58" rx="22" ry="8"/><path d="M18 44V20M82 44V20M12 20h12M76 20h12"/>',
  generic: '<path d="M12 50h10l6-20 8 44 8-56 8 64 8-48 8 32 6-16h14"/>',
};

const artwork = Object.entries(presets)
  .filter(([id]) => id !== 'monster_stack')
  .map(([id, preset]) => ({ id, group: preset.group }))
  .concat({ id: 'generic', group: 'generic' });

function svg({ id, group }) {
  const [ground, accent] = GROUP_COLOURS[group];
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 100 100">
    <defs><radialGradient id="g" cx="0.3" cy="0.25" r="1"><stop offset="0" stop-color="${accent}" stop-opacity="0.45"/>
    <stop offset="0.6" stop-color="${ground}"/><stop offset="1" stop-color="#0d0e12"/></radialGradient></defs>
    <rect width="100" height="100" fill="url(#g)"/>
    <g transform="translate(14 14) scale(0.72)" fill="none" stroke="${accent}" stroke-width="4.5" stroke-linecap="round"
      stroke-linejoin="round">${GLYPHS[id]}</g></svg>`;
}

const missing = artwork.filter(({ id }) => !GLYPHS[id]).map(({ id }) => id);
if (missing.length > 0) throw new Error(`No glyph for ${missing.join(', ')}`);

const browser = await chromium.launch({
  executablePath: process.env.QUAVORA_CHROMIUM ?? '/usr/bin/chromium-headless-shell',
  args: [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
try {
  const page = await browser.newPage();
  mkdirSync(out, { recursive: true });
  for (const item of artwork) {
    const dataUrl = await page.evaluate(
      /* global Image, document -- runs in the page */
      async ([markup, size]) => {
        const image = new Image();
        image.src = `data:image/svg+xml;base64,${btoa(markup)}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = size;
        canvas.height = size;
        canvas.getContext('2d').drawImage(image, 0, 0);
        return canvas.toDataURL('image/webp', 0.7);
      },
      [svg(item), SIZE],
    );
    writeFileSync(new URL(`${item.id}.webp`, out), Buffer.from(dataUrl.split(',')[1], 'base64'));
  }
} finally {
  await browser.close();
}
