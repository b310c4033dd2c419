#!/bin/bash
# A virtual microphone for tests: a private user-mode PulseAudio daemon whose default
# source is the monitor of a null sink named "quillet_mic". Whatever is played into that
# sink (paplay) is what a capture client hears.
#
#   test_microphone.sh start DIR [FORMAT [RATE [CHANNELS]]]   (default float32le 48000 2)
#   test_microphone.sh play DIR FILE.wav                       (returns when played)
#   test_microphone.sh stop DIR
#
# Clients reach it with PULSE_SERVER=unix:DIR/runtime/native (printed by "start").
# Everything the daemon writes stays in DIR. It works as root (as in CI): the daemon only
# warns about root without --system; HOME, XDG_* and PULSE_* point into DIR so neither the
# user's nor root's own sound settings or cookie are touched; -D returns once the daemon
# has run the script below, so no waiting for the socket is needed; --exit-idle-time=-1
# and --disallow-exit keep it up until "stop" ends it by PID.
#
# Keep-alive: a null sink renders as far ahead as the lowest latency its streams ask for,
# two seconds when none asks, so a capture opened right after start would hear nothing for
# up to two seconds. A silent stream with a 10 ms latency (a loopback from a null source)
# is therefore connected inside the daemon's own script, and a suspend/resume restarts the
# sink's clock with that latency. Capture chunks then arrive every few milliseconds from
# the first moment. (A client-side silent pacat stream connects only after "start" has
# returned and cannot be waited for without polling; this one is in place before.)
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

# Ends a process by the PID in FILE, if it is still the program named NAME: SIGTERM, then
# SIGKILL after 5 s. A pidfd makes the signals and the wait safe from PID reuse.
stop_pid_file() {
    local file=$1 name=$2
    [ -f "$file" ] || return 0
    /usr/bin/python3 - "$(cat "$file")" "$name" <<'PY' || true
import os, select, signal, sys
pid, name = int(sys.argv[1]), sys.argv[2]
try:
    fd = os.pidfd_open(pid)
    with open(f"/proc/{pid}/comm") as comm:
        if comm.read().strip() != name:
            sys.exit(0)
    signal.pidfd_send_signal(fd, signal.SIGTERM)
    if not select.select([fd], [], [], 5)[0]:
        signal.pidfd_send_signal(fd, signal.SIGKILL)
        select.select([fd], [], [], 5)
except (ProcessLookupError, FileNotFoundError):
    pass
PY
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
load-module module-null-source source_name=quillet_silence format=$format rate=$rate channels=$channels
load-module module-loopback source=quillet_silence sink=quillet_mic latency_msec=10 source_dont_move=true sink_dont_move=true
suspend-sink quillet_mic 1
suspend-sink quillet_mic 0
set-default-sink quillet_mic
set-default-source quillet_mic.monitor
EOF
    daemon_env pulseaudio -n -F "$dir/ci.pa" -D --system=no --use-pid-file=yes \
        --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no \
        --log-target="file:$dir/pulseaudio.log"
    cp "$runtime/pid" "$dir/pulseaudio.pid"
    echo "PULSE_SERVER=unix:$socket"
    ;;
play)
    [ $# -ge 3 ] || usage
    client_env paplay --device=quillet_mic "$3"
    ;;
stop)
    stop_pid_file "$dir/pulseaudio.pid" pulseaudio
    rm -rf "$runtime"
    ;;
*)
    usage
    ;;
esac
