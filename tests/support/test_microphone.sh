#!/bin/bash
# A virtual microphone for tests: a private user-mode PulseAudio daemon whose default
# source is the monitor of a null sink named "quillet_mic". Whatever is played into that
# sink (paplay) is what a capture client hears. A silent pacat stream keeps the sink busy
# so capture chunks keep arriving every few milliseconds.
#
#   test_microphone.sh start DIR [FORMAT [RATE [CHANNELS]]]   (default float32le 48000 2)
#   test_microphone.sh play DIR FILE.wav                       (returns when played)
#   test_microphone.sh stop DIR
#
# Clients reach it with PULSE_SERVER=unix:DIR/runtime/native (printed by "start").
# Everything the daemon writes stays in DIR. It works as root (as in CI): the daemon only
# warns about root without --system; HOME, XDG_* and PULSE_* point into DIR so neither the
# user's nor root's own sound settings or cookie are touched; -D returns once the daemon
# has loaded the script, so no waiting for the socket is needed; --exit-idle-time=-1 and
# --disallow-exit keep it up until "stop" kills it by PID.
set -euo pipefail

usage() {
    echo "usage: $0 start DIR [FORMAT [RATE [CHANNELS]]] | play DIR FILE | stop DIR" >&2
    exit 2
}

[ $# -ge 2 ] || usage
command=$1
dir=$(realpath -m "$2")
runtime="$dir/runtime"
socket="$runtime/native"

daemon_env() {
    env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS \
        HOME="$dir" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$dir/config" \
        PULSE_RUNTIME_PATH="$runtime" PULSE_STATE_PATH="$dir/state" "$@"
}

client_env() {
    env HOME="$dir" PULSE_SERVER="unix:$socket" "$@"
}

# Waits (without polling) until a process that is not our child has gone, at most 5 s.
wait_gone() {
    /usr/bin/python3 - "$1" <<'PY' || true
import os, select, sys
try:
    fd = os.pidfd_open(int(sys.argv[1]))
except ProcessLookupError:
    sys.exit(0)
select.select([fd], [], [], 5)
PY
}

stop_pid_file() {
    local file=$1
    [ -f "$file" ] || return 0
    local pid
    pid=$(cat "$file")
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait_gone "$pid"
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
}

case $command in
start)
    format=${3:-float32le}
    rate=${4:-48000}
    channels=${5:-2}
    mkdir -p "$runtime" "$dir/state" "$dir/config"
    chmod 700 "$runtime"
    cat >"$dir/ci.pa" <<EOF
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=quillet_mic format=$format rate=$rate channels=$channels sink_properties=device.description=quillet-test-microphone
set-default-sink quillet_mic
set-default-source quillet_mic.monitor
EOF
    daemon_env pulseaudio -n -F "$dir/ci.pa" -D --system=no --use-pid-file=yes \
        --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no \
        --log-target="file:$dir/pulseaudio.log"
    cp "$runtime/pid" "$dir/pulseaudio.pid"
    # The keep-alive plays silence in the sink's own format.
    client_env pacat --playback --raw --device=quillet_mic --format="$format" --rate="$rate" \
        --channels="$channels" --client-name=quillet-keepalive /dev/zero \
        </dev/null >>"$dir/keepalive.log" 2>&1 &
    echo $! >"$dir/keepalive.pid"
    echo "PULSE_SERVER=unix:$socket"
    ;;
play)
    [ $# -ge 3 ] || usage
    client_env paplay --device=quillet_mic "$3"
    ;;
stop)
    stop_pid_file "$dir/keepalive.pid"
    stop_pid_file "$dir/pulseaudio.pid"
    rm -rf "$runtime"
    ;;
*)
    usage
    ;;
esac
