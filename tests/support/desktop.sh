#!/usr/bin/env bash
# A throw-away X11 desktop for tests: Xvfb, a session D-Bus, openbox and xcompmgr.
#
# As a command (what ctest entries use):
#   tests/support/desktop.sh COMMAND [ARG...]
#     Starts the desktop, runs COMMAND with DISPLAY and DBUS_SESSION_BUS_ADDRESS pointing at it,
#     tears everything down (also when COMMAND fails or the wrapper is interrupted) and exits with
#     COMMAND's status. Desktop start-up failures exit with 125 and say why on stderr.
#
# As a library (for scripts that need more than one command on the same desktop):
#   source tests/support/desktop.sh
#   desktop_start || exit 125     # exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, DESKTOP_DISPLAY_NUMBER
#   ...                           # run anything against the desktop
#   desktop_stop                  # stops every process it started, by PID
#
# Options (environment):
#   DESKTOP_SCREEN      Xvfb screen geometry, default 1280x1024x24
#   DESKTOP_COMPOSITOR  set to 0 to skip xcompmgr (transparent windows then show black)
#
# Xvfb picks a free display number itself (-displayfd), so suites may run one after another or side
# by side, as any user including root. Readiness is awaited through the processes' own signals
# (Xvfb's display-number pipe, dbus-daemon's address pipe, the window manager's root property),
# each bounded by a deadline; nothing sleeps for a fixed time.

DESKTOP_PIDS=()
DESKTOP_DIR=""

_desktop_log() {
    echo "desktop: $*" >&2
}

# Reads one line from a fifo with a deadline; prints it.
_desktop_read_fifo() {
    local fifo=$1 seconds=$2 line=""
    local fd
    exec {fd}<>"$fifo"
    if ! read -r -t "$seconds" -u "$fd" line; then
        exec {fd}<&-
        return 1
    fi
    exec {fd}<&-
    printf '%s\n' "$line"
}

# Stops one process: TERM, then KILL if it is still there after a few seconds.
_desktop_stop_pid() {
    local pid=$1 killer
    kill -0 "$pid" 2>/dev/null || {
        wait "$pid" 2>/dev/null
        return 0
    }
    kill -TERM "$pid" 2>/dev/null
    (
        sleep 5
        kill -KILL "$pid" 2>/dev/null
    ) &
    killer=$!
    wait "$pid" 2>/dev/null
    kill "$killer" 2>/dev/null
    wait "$killer" 2>/dev/null
    return 0
}

# Waits until a window manager announces itself on the root window.
_desktop_wait_for_wm() {
    local seconds=$1 fd spy_pid line ready=1
    exec {fd}< <(exec timeout "$seconds" stdbuf -oL xprop -root -spy 2>/dev/null)
    spy_pid=$!
    while read -r -u "$fd" line; do
        case $line in
        "_NET_SUPPORTING_WM_CHECK(WINDOW): window id"*)
            ready=0
            break
            ;;
        esac
    done
    kill "$spy_pid" 2>/dev/null
    exec {fd}<&-
    wait "$spy_pid" 2>/dev/null
    return $ready
}

# Starts a private session bus in DIR that activates only the services a test desktop
# provides (the accessibility bus). The standard session service folders would let it start
# whatever desktop packages the machine has (a real xdg-desktop-portal taking the name a
# test's fake portal wants, say), so a test's outcome would depend on what is installed.
# Sets DESKTOP_BUS_PID and DESKTOP_BUS_ADDRESS; the daemon is a child of the caller's shell.
_desktop_start_bus() {
    local dir=$1
    DESKTOP_BUS_PID=""
    DESKTOP_BUS_ADDRESS=""
    mkdir -p "$dir/bus-services" && mkfifo "$dir/bus" || return 1
    if [ -x /usr/libexec/at-spi-bus-launcher ]; then
        printf '[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n' \
            >"$dir/bus-services/org.a11y.Bus.service"
    fi
    cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/bus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    # The services it starts keep their sockets in the desktop's folder, not the user's.
    mkdir -m 0700 "$dir/bus-runtime" || return 1
    XDG_RUNTIME_DIR="$dir/bus-runtime" dbus-daemon --config-file="$dir/bus.conf" --nofork \
        --nopidfile --print-address=3 3>"$dir/bus" >"$dir/dbus.log" 2>&1 &
    DESKTOP_BUS_PID=$!
    if ! DESKTOP_BUS_ADDRESS=$(_desktop_read_fifo "$dir/bus" 30) || [ -z "$DESKTOP_BUS_ADDRESS" ]; then
        _desktop_log "dbus-daemon did not start:"
        cat "$dir/dbus.log" >&2
        return 1
    fi
    return 0
}

desktop_stop() {
    local i
    for ((i = ${#DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
        _desktop_stop_pid "${DESKTOP_PIDS[i]}"
    done
    DESKTOP_PIDS=()
    if [ -n "$DESKTOP_DIR" ]; then
        rm -rf "$DESKTOP_DIR"
        DESKTOP_DIR=""
    fi
}

desktop_start() {
    local screen=${DESKTOP_SCREEN:-1280x1024x24}
    local number address

    for tool in Xvfb dbus-daemon openbox xprop timeout stdbuf; do
        command -v "$tool" >/dev/null 2>&1 || {
            _desktop_log "missing program: $tool"
            return 1
        }
    done

    DESKTOP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillet-desktop.XXXXXX") || return 1
    mkfifo "$DESKTOP_DIR/display" || {
        desktop_stop
        return 1
    }

    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$screen" \
        3>"$DESKTOP_DIR/display" >"$DESKTOP_DIR/xvfb.log" 2>&1 &
    DESKTOP_PIDS+=($!)
    if ! number=$(_desktop_read_fifo "$DESKTOP_DIR/display" 30) || [ -z "$number" ]; then
        _desktop_log "Xvfb did not start:"
        cat "$DESKTOP_DIR/xvfb.log" >&2
        desktop_stop
        return 1
    fi
    export DISPLAY=":$number"
    export DESKTOP_DISPLAY_NUMBER=$number

    _desktop_start_bus "$DESKTOP_DIR"
    local started=$?
    [ -n "$DESKTOP_BUS_PID" ] && DESKTOP_PIDS+=("$DESKTOP_BUS_PID")
    if [ $started -ne 0 ]; then
        desktop_stop
        return 1
    fi
    export DBUS_SESSION_BUS_ADDRESS=$DESKTOP_BUS_ADDRESS

    openbox --sm-disable >"$DESKTOP_DIR/openbox.log" 2>&1 &
    DESKTOP_PIDS+=($!)
    if ! _desktop_wait_for_wm 30; then
        _desktop_log "openbox did not start:"
        cat "$DESKTOP_DIR/openbox.log" >&2
        desktop_stop
        return 1
    fi

    if [ "${DESKTOP_COMPOSITOR:-1}" != 0 ] && command -v xcompmgr >/dev/null 2>&1; then
        xcompmgr >"$DESKTOP_DIR/xcompmgr.log" 2>&1 &
        DESKTOP_PIDS+=($!)
    fi
    return 0
}

_desktop_abort() {
    [ -n "$_desktop_child" ] && _desktop_stop_pid "$_desktop_child"
    desktop_stop
    exit "$1"
}

# Runs a command on a fresh desktop and exits with its status.
with_desktop() {
    local status
    _desktop_child=""
    trap '_desktop_abort 130' INT
    trap '_desktop_abort 143' TERM
    trap 'desktop_stop' EXIT
    desktop_start || exit 125
    # In the background so that a signal to the wrapper is handled at once, not after the command.
    "$@" &
    _desktop_child=$!
    wait "$_desktop_child"
    status=$?
    _desktop_child=""
    desktop_stop
    trap - EXIT INT TERM
    return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ $# -eq 0 ]; then
        echo "usage: $0 COMMAND [ARG...]" >&2
        exit 2
    fi
    with_desktop "$@"
    exit $?
fi
