#!/usr/bin/env bash
# A throw-away GNOME Wayland session for tests: headless GNOME Shell with IBus, as a default
# GNOME desktop runs it.
#
#   tests/support/gnome_desktop.sh COMMAND [ARG...]
#     Starts a private system bus (GNOME Shell ends when /run/systemd/seats exists but no system
#     bus answers), a private session bus that can start dconf, and gnome-shell with one virtual
#     monitor; GNOME Shell starts ibus-daemon itself. Input sources: ibus-hangul only (in English
#     mode at first, as it starts by default, or in Hangul mode with INPUT_METHOD_START_MODE=hangul;
#     Shift+Space switches). Runs COMMAND with WAYLAND_DISPLAY,
#     XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=GNOME and
#     XDG_SESSION_TYPE=wayland, HOME and XDG_CONFIG_HOME in the session's folder, no DISPLAY; stops
#     everything it started and exits with COMMAND's status (125 when the session does not start).
#     GNOME_XWAYLAND=1: the shell runs its XWayland too, and COMMAND gets its DISPLAY.
#     GNOME_INPUT_METHOD=none: no IBus (as where it is not installed); the input source is the US
#     keyboard layout.

GNOME_PIDS=()
GNOME_DIR=""

# The fifo reader, the process stopper and the session bus of the X11 test desktop serve here too.
# shellcheck source=tests/support/desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

_gnome_log() {
    echo "gnome_desktop: $*" >&2
}

# Every process this session started, also those that left its process groups (ibus-daemon):
# they carry the session's runtime folder in their environment.
_gnome_session_pids() {
    local marker="XDG_RUNTIME_DIR=$GNOME_DIR/runtime" environ
    for environ in /proc/[0-9]*/environ; do
        tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "$marker" && basename "$(dirname "$environ")"
    done
}

gnome_stop() {
    local i pid
    if [ -n "$GNOME_DIR" ]; then
        timeout 5 ibus exit >/dev/null 2>&1
    fi
    for ((i = ${#GNOME_PIDS[@]} - 1; i >= 0; i--)); do
        # Each was started in a process group of its own, which holds what it started.
        kill -TERM -- "-${GNOME_PIDS[i]}" 2>/dev/null
        _desktop_stop_pid "${GNOME_PIDS[i]}"
        kill -KILL -- "-${GNOME_PIDS[i]}" 2>/dev/null
    done
    GNOME_PIDS=()
    if [ -n "$GNOME_DIR" ]; then
        for pid in $(_gnome_session_pids); do
            [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || kill -KILL "$pid" 2>/dev/null
        done
        rm -rf "$GNOME_DIR"
        GNOME_DIR=""
    fi
}

# Waits up to 30 s for a command to succeed.
_gnome_await() {
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

_gnome_without_ibus() { [ "${GNOME_INPUT_METHOD:-}" = none ]; }

# Ready: the shell on the bus and IBus with ibus-hangul selected, within 20 s. Each question has a
# short limit of its own: a shell that has stopped holds a call until the bus's 25 s are up.
_gnome_shell_ready() {
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ]; do
        # The shell's own object, there once its start-up has got that far.
        if gdbus call --session --timeout 2 --dest org.gnome.Shell --object-path /org/gnome/Shell \
                --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive \
                >/dev/null 2>&1 &&
            { _gnome_without_ibus || [ "$(timeout 5 ibus engine 2>/dev/null)" = hangul ]; }; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

gnome_start() {
    command -v gnome-shell >/dev/null 2>&1 || {
        _gnome_log "missing program: gnome-shell (run scripts/setup)"
        return 1
    }
    GNOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillet-gnome.XXXXXX") || return 1
    export HOME="$GNOME_DIR/home" XDG_CONFIG_HOME="$GNOME_DIR/home/.config"
    export XDG_CACHE_HOME="$GNOME_DIR/home/.cache" XDG_DATA_HOME="$GNOME_DIR/home/.local/share"
    export XDG_RUNTIME_DIR="$GNOME_DIR/runtime"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR" ||
        return 1
    unset DISPLAY XAUTHORITY WAYLAND_DISPLAY GSETTINGS_BACKEND GTK_IM_MODULE QT_IM_MODULE XMODIFIERS

    cat >"$GNOME_DIR/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$GNOME_DIR/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    setsid dbus-daemon --config-file="$GNOME_DIR/system.conf" --nofork --nopidfile \
        >"$GNOME_DIR/system-bus.log" 2>&1 &
    GNOME_PIDS+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$GNOME_DIR/system_bus"

    # The session's settings live in dconf, as on a GNOME desktop. The service marks each change
    # in the session's runtime folder, where running readers (GNOME's daemons) look for it: the
    # bus would start it with its own.
    mkdir -p "$GNOME_DIR/bus-services"
    printf '[D-BUS Service]\nName=ca.desrt.dconf\nExec=/usr/bin/env XDG_RUNTIME_DIR=%s /usr/libexec/dconf-service\n' \
        "$GNOME_DIR/runtime" >"$GNOME_DIR/bus-services/ca.desrt.dconf.service"
    _desktop_start_bus "$GNOME_DIR"
    local started=$?
    [ -n "$DESKTOP_BUS_PID" ] && GNOME_PIDS+=("$DESKTOP_BUS_PID")
    [ $started -eq 0 ] || return 1
    export DBUS_SESSION_BUS_ADDRESS=$DESKTOP_BUS_ADDRESS
    _gnome_await test -S "$GNOME_DIR/system_bus" || {
        _gnome_log "the system bus did not start"
        return 1
    }

    local sources="[('ibus', 'hangul')]" no_x11=(--no-x11) path=$PATH
    if _gnome_without_ibus; then
        # The shell starts ibus-daemon by its name: here it finds one that serves nothing.
        sources="[('xkb', 'us')]"
        mkdir -p "$GNOME_DIR/no-ibus"
        printf '#!/bin/sh\nexec sleep infinity\n' >"$GNOME_DIR/no-ibus/ibus-daemon"
        chmod +x "$GNOME_DIR/no-ibus/ibus-daemon"
        path="$GNOME_DIR/no-ibus:$PATH"
    fi
    [ "${GNOME_XWAYLAND:-}" = 1 ] && no_x11=()
    # No hot corner: the tests' pointer passes the top left corner on its way to the middle.
    gsettings set org.gnome.desktop.input-sources sources "$sources" &&
        gsettings set org.gnome.desktop.interface enable-hot-corners false &&
        gsettings set org.freedesktop.ibus.engine.hangul initial-input-mode \
            "${INPUT_METHOD_START_MODE:-latin}" || {
        _gnome_log "cannot write the session's settings"
        return 1
    }

    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
    export WAYLAND_DISPLAY=wayland-0
    # Now and then (2 of about 25 starts here, more often on a loaded machine) the shell stops
    # early in its start-up and never gets ready: it starts ibus-daemon with a child set-up
    # function of its script engine, and the forked child can block for good on a lock another
    # thread held at the fork, before it becomes ibus-daemon; the shell then waits for it. It is
    # started again.
    local attempt shell attempts=3
    for ((attempt = 1; attempt <= attempts; attempt++)); do
        PATH=$path setsid gnome-shell --headless --wayland "${no_x11[@]}" --virtual-monitor 1280x800 \
            >"$GNOME_DIR/gnome-shell.log" 2>&1 &
        shell=$!
        GNOME_PIDS+=("$shell")
        _gnome_shell_ready && break
        if [ "$attempt" -eq "$attempts" ]; then
            _gnome_log "gnome-shell did not start with IBus:"
            tail -40 "$GNOME_DIR/gnome-shell.log" >&2
            return 1
        fi
        _gnome_log "gnome-shell did not get ready; starting it once more"
        timeout 5 ibus exit >/dev/null 2>&1
        kill -TERM -- "-$shell" 2>/dev/null
        _desktop_stop_pid "$shell"
        kill -KILL -- "-$shell" 2>/dev/null
        unset 'GNOME_PIDS[-1]'
    done
    # The shell logs this once its start-up has ended, which may open its overview once more: the
    # overview is closed after that, or a loaded machine saw it open again under a window the
    # test had just clicked into.
    started() { grep -q "GNOME Shell started at" "$GNOME_DIR/gnome-shell.log"; }
    if ! _gnome_await started; then
        _gnome_log "gnome-shell did not end its start-up:"
        tail -40 "$GNOME_DIR/gnome-shell.log" >&2
        return 1
    fi
    if [ "${GNOME_XWAYLAND:-}" = 1 ] && ! _gnome_xwayland_display "$shell"; then
        _gnome_log "the shell's XWayland did not start:"
        tail -40 "$GNOME_DIR/gnome-shell.log" >&2
        return 1
    fi
    # The shell starts in its overview, whose search field takes the keys: leave it, as a user
    # does before working.
    overview() {
        gdbus call --session --timeout 5 --dest org.gnome.Shell --object-path /org/gnome/Shell \
            --method org.freedesktop.DBus.Properties."$@"
    }
    overview_closed() {
        overview Set org.gnome.Shell OverviewActive "<false>" >/dev/null &&
            [ "$(overview Get org.gnome.Shell OverviewActive)" = "(<false>,)" ]
    }
    if ! _gnome_await overview_closed; then
        _gnome_log "the shell's overview did not close"; tail -30 "$GNOME_DIR/gnome-shell.log" >&2
        return 1
    fi
    return 0
}

# The shell's XWayland names its display (":N") and its authority file on its command line;
# ready once its socket is there.
_gnome_xwayland_display() {
    local _ display
    for _ in $(seq 100); do
        display=$(pgrep -a -P "$1" Xwayland | grep -o ' :[0-9]*' | head -1 | tr -d ' ')
        if [ -n "$display" ] && [ -S "/tmp/.X11-unix/X${display#:}" ]; then
            # Its clients authenticate with the cookie in the file it names with -auth.
            XAUTHORITY=$(pgrep -a -P "$1" Xwayland | grep -o ' -auth [^ ]*' | head -1 | cut -d' ' -f3)
            export DISPLAY=$display XAUTHORITY
            return 0
        fi
        sleep 0.1
    done
    return 1
}

_gnome_abort() {
    [ -n "$_gnome_child" ] && _desktop_stop_pid "$_gnome_child"
    gnome_stop
    exit "$1"
}

with_gnome() {
    local status
    _gnome_child=""
    trap '_gnome_abort 130' INT
    trap '_gnome_abort 143' TERM
    trap 'gnome_stop' EXIT
    gnome_start || exit 125
    "$@" &
    _gnome_child=$!
    wait "$_gnome_child"
    status=$?
    _gnome_child=""
    # What the shell and the program said, for a failure that a rerun does not show.
    if [ "$status" -ne 0 ]; then
        _gnome_log "the end of the shell's log:"
        tail -n 40 "$GNOME_DIR/gnome-shell.log" >&2 2>/dev/null
        _gnome_log "the program's log:"
        tail -n 40 "${XDG_STATE_HOME:-$HOME/.local/state}/quillet/app.log" >&2 2>/dev/null
    fi
    gnome_stop
    trap - EXIT INT TERM
    return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ $# -eq 0 ]; then
        echo "usage: $0 COMMAND [ARG...]" >&2
        exit 2
    fi
    with_gnome "$@"
    exit $?
fi
