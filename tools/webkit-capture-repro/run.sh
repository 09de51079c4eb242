#!/bin/bash
# run.sh [runs] [then]: each run starts a private PulseAudio with the sources "first"
# (the default) and "second"; the page opens the microphone and stops it; then, as the
# application's onboarding does with "Quavora Mic", a new source "third" appears and becomes the
# default, and something records "first" and "third" for a second each. Two seconds later, what
# `then` says: "stay" (the default) leaves "third" the default; "back" makes "first" the default
# again, as the onboarding gives the real microphone back; "end-back" first ends the web process's
# recording streams, as the application's sweeper does on "Quavora Mic", then goes back. Three
# seconds later it prints the recording streams of WebKitWebProcess and the source each records;
# at the end, in how many runs one was left.
set -u
runs=${1:-5}
then=${2:-stay}
program=${REPRO:-$(dirname "$0")/../../build/bin/quavora-webkit-capture-repro}
left=0
web_streams() {
  pactl list source-outputs | awk '/^Source Output/ {id=substr($3, 2)} /Source:/ {source=$2}
    /application.process.binary = "WebKitWebProcess"/ {print id, source}'
}
for run in $(seq 1 "$runs"); do
  dir=$(mktemp -d)
  export XDG_RUNTIME_DIR=$dir
  export PULSE_RUNTIME_PATH=$dir/pulse
  export HOME=$dir
  mkdir -p "$PULSE_RUNTIME_PATH"
  # The pid file and the command-line protocol let pacmd end a stream.
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=yes \
    --load=module-native-protocol-unix --load=module-cli-protocol-unix --load=module-always-sink \
    >"$dir/pulse.log" 2>&1 &
  server=$!
  until pactl info >/dev/null 2>&1; do sleep 0.1; done
  add_source() {
    pactl load-module module-null-sink sink_name="$1_sink" >/dev/null
    pactl load-module module-remap-source source_name="$1" master="$1_sink.monitor" >/dev/null
  }
  add_source first
  add_source second
  pactl set-default-source first
  xvfb-run -a env WEBKIT_DISABLE_COMPOSITING_MODE=1 "$program" 30 >"$dir/page.log" 2>&1 &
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
  on_third=$(web_streams | awk '{printf "#%s on source %s ", $1, $2}')
  if [ "$then" = end-back ]; then
    for id in $(web_streams | awk '{print $1}'); do pacmd kill-source-output "$id"; done
  fi
  [ "$then" != stay ] && pactl set-default-source first
  sleep 3
  sources=$(pactl list short sources | awk '{printf "%s=%s ", $1, $2}')
  streams=$(web_streams | awk '{printf "#%s on source %s ", $1, $2}')
  echo "run $run: streams before the change $before (the remaps' own);" \
    "of the web process on third: ${on_third:-none};" \
    "after \"$then\": ${streams:-none} (sources $sources)"
  [ -n "$streams" ] && left=$((left + 1))
  kill $page 2>/dev/null
  wait $page
  kill $server
  wait $server 2>/dev/null
  rm -rf "$dir"
done
echo "a stream of the web process was left in $left of $runs runs"
