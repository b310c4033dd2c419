#!/usr/bin/env bash
# A throw-away Wayland desktop for tests: a headless sway (wlroots) and a session D-Bus.
#
#   tests/support/sway_desktop.sh COMMAND [ARG...]
#     Starts sway, runs COMMAND with WAYLAND_DISPLAY, XDG_RUNTIME_DIR, SWAYSOCK and
#     DBUS_SESSION_BUS_ADDRESS pointing at it, stops everything it started (also when COMMAND
#     fails or the wrapper is interrupted) and exits with COMMAND's status. Start-up failures
#     exit with 125 and say why on stderr.
#
# sway refuses to run as root, so under root it runs as the system user quillet-wl (created
# here when missing) with a private runtime folder; COMMAND stays with the caller, who as root
# can reach that folder's sockets. Any other user runs both sway and COMMAND as themselves.
# DISPLAY is removed so nothing falls back to an X server; sway starts no XWayland.
# Readiness is the compositor's own start-up command writing to a fifo, bounded by a deadline.

SWAY_USER=${SWAY_USER:-quillet-wl}
SWAY_PIDS=()
SWAY_DIR=""

_sway_log() {
    echo "sway_desktop: $*" >&2
}

# The fifo reader and the process stopper of the X11 test desktop serve here too.
# shellcheck source=tests/support/desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

sway_stop() {
    local i
    for ((i = ${#SWAY_PIDS[@]} - 1; i >= 0; i--)); do
        _desktop_stop_pid "${SWAY_PIDS[i]}"
    done
    SWAY_PIDS=()
    if [ -n "$SWAY_DIR" ]; then
        rm -rf "$SWAY_DIR"
        SWAY_DIR=""
    fi
}

# Runs its arguments as the compositor's user, with only the environment given, in place of the
# calling (background) shell: the shell, setpriv and env each replace themselves, so the PID the
# caller holds is the compositor's own and stopping it stops the compositor (with runuser in
# between, the compositor outlived the test).
_sway_as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        exec setpriv --reuid="$(id -u "$SWAY_USER")" --regid="$(id -g "$SWAY_USER")" --init-groups \
            -- env -i "$@"
    else
        exec env -i "$@"
    fi
}

sway_start() {
    local line runtime
    for tool in sway swaymsg dbus-daemon; do
        command -v "$tool" >/dev/null 2>&1 || {
            _sway_log "missing program: $tool (run scripts/setup)"
            return 1
        }
    done
    # Under a lock: suites that run side by side would otherwise both try to create the user.
    if [ "$(id -u)" -eq 0 ] && ! id -u "$SWAY_USER" >/dev/null 2>&1; then
        (
            flock 9
            id -u "$SWAY_USER" >/dev/null 2>&1 ||
                useradd --system --no-create-home --home-dir /nonexistent \
                    --shell /usr/sbin/nologin "$SWAY_USER"
        ) 9>"${TMPDIR:-/tmp}/quillet-sway-user.lock" || {
            _sway_log "cannot create the user $SWAY_USER"
            return 1
        }
    fi

    SWAY_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillet-sway.XXXXXX") || return 1
    chmod 0711 "$SWAY_DIR"
    runtime="$SWAY_DIR/runtime"
    mkdir -m 0700 "$runtime" && mkfifo -m 0600 "$runtime/ready" || {
        sway_stop
        return 1
    }
    [ "$(id -u)" -eq 0 ] && chown -R "$SWAY_USER" "$runtime"
    cat >"$SWAY_DIR/config" <<'EOF'
xwayland disable
output HEADLESS-1 resolution 1280x1024 position 0 0
focus_on_window_activation focus
exec printf '%s %s\n' "$WAYLAND_DISPLAY" "$SWAYSOCK" >"$XDG_RUNTIME_DIR/ready"
EOF
    chmod 0644 "$SWAY_DIR/config"

    _sway_as_user PATH=/usr/local/bin:/usr/bin:/bin HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway --config "$SWAY_DIR/config" >"$SWAY_DIR/sway.log" 2>&1 &
    SWAY_PIDS+=($!)
    if ! line=$(_desktop_read_fifo "$runtime/ready" 30) || [ -z "$line" ]; then
        _sway_log "sway did not start:"
        cat "$SWAY_DIR/sway.log" >&2
        sway_stop
        return 1
    fi
    unset DISPLAY
    export XDG_RUNTIME_DIR="$runtime"
    export WAYLAND_DISPLAY="${line%% *}"
    export SWAYSOCK="${line#* }"

    _desktop_start_bus "$SWAY_DIR"
    local started=$?
    [ -n "$DESKTOP_BUS_PID" ] && SWAY_PIDS+=("$DESKTOP_BUS_PID")
    if [ $started -ne 0 ]; then
        sway_stop
        return 1
    fi
    export DBUS_SESSION_BUS_ADDRESS=$DESKTOP_BUS_ADDRESS
    return 0
}

_sway_abort() {
    [ -n "$_sway_child" ] && _desktop_stop_pid "$_sway_child"
    sway_stop
    exit "$1"
}

with_sway() {
    local status
    _sway_child=""
    trap '_sway_abort 130' INT
    trap '_sway_abort 143' TERM
    trap 'sway_stop' EXIT
    sway_start || exit 125
    "$@" &
    _sway_child=$!
    wait "$_sway_child"
    status=$?
    _sway_child=""
    sway_stop
    trap - EXIT INT TERM
    return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    if [ $# -eq 0 ]; then
        echo "usage: $0 COMMAND [ARG...]" >&2
        exit 2
    fi
    with_sway "$@"
    exit $?
fi
