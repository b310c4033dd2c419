#!/usr/bin/env bash
# A throw-away KDE Plasma Wayland session for tests: headless KWin with its global-shortcut
# service, as a Plasma session runs it.
#
#   tests/support/kwin_desktop.sh COMMAND [ARG...]
#     Starts a private session bus (with only the accessibility bus to start) and kwin_wayland on
#     a virtual output. Runs COMMAND with WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
#     DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=KDE, XDG_SESSION_TYPE=wayland,
#     KDE_FULL_SESSION=true, HOME and XDG_CONFIG_HOME in the session's folder, KWIN_LOG (KWin's
#     output, where the scripts a test loads into KWin print), KWIN_APPLICATIONS (the folder of
#     desktop entries KWin reads, also when COMMAND changes XDG_DATA_HOME), KWIN_CONFIG (KWin's
#     settings file, which it reads again when told on the bus) and no DISPLAY; stops everything
#     it started and exits with COMMAND's status (125 when the session does not start).
#     KWIN_KEYS_PROGRAM names a program KWin lets send key events (its fake-input protocol, which
#     KWin grants only to programs whose desktop entry asks for it): the tests' keyboard.
#     KWIN_WINDOWS_PROGRAM names a program KWin lists its windows to, as Quillet's installed
#     desktop entry asks. KWIN_XWAYLAND=1 starts KWin's XWayland too, as a Plasma session does,
#     and gives COMMAND its DISPLAY.

KWIN_PIDS=()
KWIN_DIR=""

# The fifo reader, the process stopper and the session bus of the X11 test desktop serve here too.
# shellcheck source=tests/support/desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

_kwin_log() {
    echo "kwin_desktop: $*" >&2
}

# Every process this session started, also those that left its process groups: they carry the
# session's runtime folder in their environment.
_kwin_session_pids() {
    local marker="XDG_RUNTIME_DIR=$KWIN_DIR/runtime" environ
    for environ in /proc/[0-9]*/environ; do
        tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "$marker" && basename "$(dirname "$environ")"
    done
}

kwin_stop() {
    local i pid
    for ((i = ${#KWIN_PIDS[@]} - 1; i >= 0; i--)); do
        # Each was started in a process group of its own, which holds what it started.
        kill -TERM -- "-${KWIN_PIDS[i]}" 2>/dev/null
        _desktop_stop_pid "${KWIN_PIDS[i]}"
        kill -KILL -- "-${KWIN_PIDS[i]}" 2>/dev/null
    done
    KWIN_PIDS=()
    if [ -n "$KWIN_DIR" ]; then
        for pid in $(_kwin_session_pids); do
            [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || kill -KILL "$pid" 2>/dev/null
        done
        rm -rf "$KWIN_DIR"
        KWIN_DIR=""
    fi
}

# Ready: KWin and its global-shortcut service on the bus, within 30 s. Each question has a
# short limit of its own: a KWin that has stopped holds a call until the bus's 25 s are up.
_kwin_ready() {
    local name deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
        for name in org.kde.KWin org.kde.kglobalaccel; do
            if ! gdbus call --session --timeout 2 --dest "$name" --object-path / \
                --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
                sleep 0.1
                continue 2
            fi
        done
        return 0
    done
    return 1
}

kwin_start() {
    local kwin
    kwin=$(command -v kwin_wayland) || {
        _kwin_log "missing program: kwin_wayland (run scripts/setup)"
        return 1
    }
    KWIN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillet-kwin.XXXXXX") || return 1
    export HOME="$KWIN_DIR/home" XDG_CONFIG_HOME="$KWIN_DIR/home/.config"
    export XDG_CACHE_HOME="$KWIN_DIR/home/.cache" XDG_DATA_HOME="$KWIN_DIR/home/.local/share"
    export XDG_RUNTIME_DIR="$KWIN_DIR/runtime"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME/applications" "$KWIN_DIR/bin" &&
        mkdir -m 0700 "$XDG_RUNTIME_DIR" || return 1
    unset DISPLAY WAYLAND_DISPLAY GTK_IM_MODULE QT_IM_MODULE XMODIFIERS

    _desktop_start_bus "$KWIN_DIR"
    local started=$?
    [ -n "$DESKTOP_BUS_PID" ] && KWIN_PIDS+=("$DESKTOP_BUS_PID")
    [ $started -eq 0 ] || return 1
    export DBUS_SESSION_BUS_ADDRESS=$DESKTOP_BUS_ADDRESS

    if [ -n "${KWIN_KEYS_PROGRAM:-}" ]; then
        printf '[Desktop Entry]\nType=Application\nName=Test keyboard\nNoDisplay=true\nExec=%s\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
            "$(readlink -f "$KWIN_KEYS_PROGRAM")" >"$XDG_DATA_HOME/applications/quillet-test-keys.desktop"
    fi
    if [ -n "${KWIN_WINDOWS_PROGRAM:-}" ]; then
        printf '[Desktop Entry]\nType=Application\nName=Test program\nNoDisplay=true\nExec=%s\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management\n' \
            "$(readlink -f "$KWIN_WINDOWS_PROGRAM")" >"$XDG_DATA_HOME/applications/quillet-test-windows.desktop"
    fi
    # The installed binary carries a file capability that containers refuse to execute; a copy
    # has none. KWin checks that its file name ends in kwin_wayland.
    cp "$kwin" "$KWIN_DIR/bin/kwin_wayland" || return 1
    export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    local xwayland=()
    [ "${KWIN_XWAYLAND:-}" = 1 ] && xwayland=(--xwayland)
    setsid "$KWIN_DIR/bin/kwin_wayland" --virtual --width 1280 --height 800 --no-lockscreen \
        "${xwayland[@]}" --socket wayland-0 >"$KWIN_DIR/kwin.log" 2>&1 &
    KWIN_PIDS+=($!)
    export WAYLAND_DISPLAY=wayland-0 KWIN_LOG="$KWIN_DIR/kwin.log"
    export KWIN_APPLICATIONS="$XDG_DATA_HOME/applications" KWIN_CONFIG="$XDG_CONFIG_HOME/kwinrc"
    if ! _kwin_ready; then
        _kwin_log "kwin_wayland did not start:"
        tail -40 "$KWIN_DIR/kwin.log" >&2
        return 1
    fi
    if [ "${KWIN_XWAYLAND:-}" = 1 ] && ! _kwin_xwayland_display; then
        _kwin_log "KWin's XWayland did not start:"
        tail -40 "$KWIN_DIR/kwin.log" >&2
        return 1
    fi
    return 0
}

# KWin's XWayland names its display on its command line (":N"); ready once its socket is there.
_kwin_xwayland_display() {
    local _ display
    for _ in $(seq 100); do
        display=$(pgrep -a -P "${KWIN_PIDS[-1]}" Xwayland | grep -o ' :[0-9]*' | head -1 | tr -d ' ')
        if [ -n "$display" ] && [ -S "/tmp/.X11-unix/X${display#:}" ]; then
            export DISPLAY=$display
            return 0
        fi
        sleep 0.1
    done
    return 1
}

_kwin_abort() {
    [ -n "$_kwin_child" ] && _desktop_stop_pid "$_kwin_child"
    kwin_stop
    exit "$1"
}

with_kwin() {
    local status
    _kwin_child=""
    trap '_kwin_abort 130' INT
    trap '_kwin_abort 143' TERM
    trap 'kwin_stop' EXIT
    kwin_start || exit 125
    "$@" &
    _kwin_child=$!
    wait "$_kwin_child"
    status=$?
    _kwin_child=""
    # What KWin and the program said, for a failure that a rerun does not show.
    if [ "$status" -ne 0 ]; then
        echo "kwin_desktop: the end of KWin's log:" >&2
        tail -n 40 "$KWIN_LOG" >&2 2>/dev/null
        echo "kwin_desktop: the program's log:" >&2
        tail -n 40 "${XDG_STATE_HOME:-$HOME/.local/state}/quillet/app.log" >&2 2>/dev/null
    fi
    kwin_stop
    trap - EXIT INT TERM
    return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ $# -eq 0 ]; then
        echo "usage: $0 COMMAND [ARG...]" >&2
        exit 2
    fi
    with_kwin "$@"
    exit $?
fi
