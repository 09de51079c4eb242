#!/usr/bin/env bash
# Generates the start and stop chimes (src/assets/sounds/*.mp3): two soft bell tones, rising
# for start and falling for stop. Needs sox and ffmpeg (scripts/install-deps installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
out=src/assets/sounds
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One bell tone: a sine with a quieter octave, a quick attack and a long fade.
tone() { # frequency seconds file
  sox -R -n -r 48000 -c 1 -b 16 "$3" synth "$2" sine "$1" sine "$(awk "BEGIN { print $1 * 2 }")" \
    remix 1v0.8,2v0.2 fade q 0.004 "$2" "$(awk "BEGIN { print $2 * 0.9 }")" 2>/dev/null
}

chime() { # first-frequency second-frequency name
  tone "$1" 0.16 "$tmp/a.wav"
  tone "$2" 0.42 "$tmp/b.wav"
  # The second tone starts 110 ms in, over the tail of the first.
  sox -R "$tmp/b.wav" "$tmp/b-late.wav" pad 0.11 0
  sox -R -m "$tmp/a.wav" "$tmp/b-late.wav" "$tmp/mix.wav" gain -n -8
  ffmpeg -loglevel error -y -i "$tmp/mix.wav" -ac 1 -ar 44100 -c:a libmp3lame -b:a 96k \
    -map_metadata -1 -write_xing 0 -id3v2_version 0 -fflags +bitexact -flags:a +bitexact "$out/$3.mp3"
}

mkdir -p "$out"
chime 659.26 987.77 sound_activated    # E5 then B5
chime 987.77 659.26 sound_deactivated  # B5 then E5
