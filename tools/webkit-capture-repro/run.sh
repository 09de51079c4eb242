#!/bin/bash
# run.sh [runs]: each run starts a private PulseAudio with the sources "first"
# (the default) and "second"; the page opens the microphone and stops it; then, as the
# application's onboarding does with "Quavora Mic", a new source "third" appears and becomes the
# default, and something records "first" and "third" for a second each. Two seconds later it prints the recording
# streams of WebKitWebProcess; at the end, in how many runs one was left.
set -u
runs=${1:-5}
program=${REPRO:-$(dirname "$0")/../../build/bin/quavora-webkit-capture-repro}
left=0
for run in $(seq 1 "$runs"); do
  dir=$(mktemp -d)
  export XDG_RUNTIME_DIR=$dir
  export PULSE_RUNTIME_PATH=$dir/pulse
  export HOME=$dir
  mkdir -p "$PULSE_RUNTIME_PATH"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load=module-native-protocol-unix --load=module-always-sink >"$dir/pulse.log" 2>&1 &
  server=$!
  until pactl info >/dev/null 2>&1; do sleep 0.1; done
  add_source() {
    pactl load-module module-null-sink sink_name="$1_sink" >/dev/null
    pactl load-module module-remap-source source_name="$1" master="$1_sink.monitor" >/dev/null
  }
  add_source first
  add_source second
  pactl set-default-source first
  xvfb-run -a env WEBKIT_DISABLE_COMPOSITING_MODE=1 "$program" 10 >"$dir/page.log" 2>&1 &
  page=$!
  until grep -q 'CONSOLE LOG STOPPED\|ERROR' "$dir/page.log"; do sleep 0.1; done
  before=$(pactl list short source-outputs | grep -c . || true)
  add_source third
  sleep 0.5
  pactl set-default-source third
  sleep 0.3
  timeout 1 parec -d first >/dev/null
  timeout 1 parec -d third >/dev/null
  sleep 2
  streams=$(pactl list source-outputs | awk '/^Source Output/ {id=$3} /Source:/ {source=$2}
    /application.process.binary = "WebKitWebProcess"/ {printf "%s on source %s ", id, source}')
  echo "run $run: streams before the change $before (the remaps' own); of the web process after it: ${streams:-none}"
  [ -n "$streams" ] && left=$((left + 1))
  wait $page
  kill $server
  wait $server 2>/dev/null
  rm -rf "$dir"
done
echo "a stream of the web process was left in $left of $runs runs"
