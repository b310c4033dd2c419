#!/usr/bin/env bash
# Runs COMMAND with a Korean input method of its own on the current desktop (an X display and a
# session bus, as tests/support/desktop.sh provides; for IBus also the headless sway of
# tests/support/sway_desktop.sh):
#
#   tests/support/input_method.sh ibus|fcitx5|fcitx5-keys|fcitx5-kwin COMMAND [ARG...]
#
# ibus: ibus-daemon (with its XIM server and the in-memory settings component; the dconf one would
# need a settings service on the bus) and ibus-hangul selected; fcitx5: fcitx5 with
# fcitx5-hangul and Quillet's addon (QUILLET_FCITX5_ADDON names the built library); fcitx5-keys:
# the same without the addon, as before fcitx5 has loaded it; fcitx5-kwin: fcitx5 with the addon
# as KWin's own input method (on tests/support/kwin_desktop.sh), which KWin starts and talks to
# over Wayland, as Plasma's settings choose it, with no toolkit module. All are configured in a
# private folder (the
# user's own settings are never read), start in English mode as the frameworks do by default,
# and are stopped with everything they started. COMMAND gets GTK_IM_MODULE, QT_IM_MODULE and
# XMODIFIERS naming the framework, and the folders it reads (XDG_CONFIG_HOME, XDG_CACHE_HOME,
# GSETTINGS_BACKEND). Exits with COMMAND's status; 125 when the framework does not start.
# INPUT_METHOD_LOG names a file that receives the framework's own log at the end;
# INPUT_METHOD_START_MODE=hangul starts ibus-hangul in Hangul mode.
set -uo pipefail
framework=${1:?ibus, fcitx5 or fcitx5-keys}
shift

dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-im.XXXXXX")
export XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache XDG_DATA_HOME=$dir/data
# The program's own log too, shown when COMMAND fails (and kept out of the user's home).
export XDG_STATE_HOME=$dir/state
# Settings in a file of this folder: no settings service, nothing shared with the machine.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
daemon=""

stop() {
    local status=$?
    if [ -n "$daemon" ]; then
        # Its own process group holds the daemon and what it started (XIM server, engines).
        kill -TERM -- "-$daemon" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 -- "-$daemon" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$daemon" 2>/dev/null
        wait "$daemon" 2>/dev/null
    fi
    [ -n "${INPUT_METHOD_LOG:-}" ] && cp "$dir/daemon.log" "$INPUT_METHOD_LOG"
    # What the input method and the program said, for a failure that a rerun does not show.
    if [ "$status" -ne 0 ] && [ "$status" -ne 125 ]; then
        echo "input_method: the end of the framework's log:" >&2
        tail -n 40 "$dir/daemon.log" >&2 2>/dev/null
        echo "input_method: the program's log:" >&2
        tail -n 40 "$XDG_STATE_HOME/quillet/app.log" >&2 2>/dev/null
    fi
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Waits up to 20 s for a command to succeed.
await() {
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

case $framework in
ibus)
    cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<SETTINGS
[org/freedesktop/ibus/general]
preload-engines=['hangul']
engines-order=['hangul']

[org/freedesktop/ibus/engine/hangul]
initial-input-mode='${INPUT_METHOD_START_MODE:-latin}'
SETTINGS
    # The XIM server only with an X display: without one it ends the daemon as it fails.
    xim=()
    [ -n "${DISPLAY:-}" ] && xim=(--xim)
    setsid ibus-daemon --verbose "${xim[@]}" --panel=disable --emoji-extension=disable \
        --config=/usr/libexec/ibus-memconf \
        >"$dir/daemon.log" 2>&1 &
    daemon=$!
    # Selecting also sets the X keyboard layout, which fails (and says so) without an X display.
    hangul_selected() {
        ibus engine hangul >/dev/null 2>&1
        [ "$(ibus engine 2>/dev/null)" = hangul ]
    }
    if ! await hangul_selected; then
        echo "input_method: ibus-daemon did not start" >&2
        cat "$dir/daemon.log" >&2
        exit 125
    fi
    export GTK_IM_MODULE=ibus QT_IM_MODULE=ibus XMODIFIERS=@im=ibus
    ;;
fcitx5 | fcitx5-keys | fcitx5-kwin)
    mkdir -p "$XDG_DATA_HOME/fcitx5/addon" "$XDG_CONFIG_HOME/fcitx5/conf"
    ready=/controller
    if [ "$framework" != fcitx5-keys ]; then
        # Quillet's addon, as scripts/install enters it, allowing COMMAND's program to type.
        addon=${QUILLET_FCITX5_ADDON:?the addon library to load}
        printf '%s\n' "[Addon]" "Name=Quillet typing" "Category=Module" "Type=SharedLibrary" \
            "Library=${addon%.so}" "OnDemand=False" "Configurable=False" "" \
            "[Addon/Dependencies]" "0=dbus" >"$XDG_DATA_HOME/fcitx5/addon/quillet-typing.conf"
        printf 'Program=%s\n' "$(realpath "$(command -v "$1")")" \
            >"$XDG_CONFIG_HOME/fcitx5/conf/quillet-typing.conf"
        ready=/io/quillet/Typing
    fi
    # English (no input method active) at start; Shift+Space switches to Hangul, as in ibus-hangul.
    cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=hangul

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=hangul
Layout=

[GroupOrder]
0=Default
PROFILE
    printf '%s\n' "[Hotkey/TriggerKeys]" "0=Shift+space" >"$XDG_CONFIG_HOME/fcitx5/config"
    if [ "$framework" = fcitx5-kwin ]; then
        # KWin starts what the desktop entry of its chosen input method runs, with a Wayland
        # connection of its own; this folder's settings go with it.
        printf '%s\n' '#!/bin/sh' \
            "export XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_DATA_HOME='$XDG_DATA_HOME' XDG_CACHE_HOME='$XDG_CACHE_HOME'" \
            "exec fcitx5 --disable=ibusfrontend,notificationitem,kimpanel >>'$dir/daemon.log' 2>&1" \
            >"$dir/fcitx5"
        chmod +x "$dir/fcitx5"
        printf '[Desktop Entry]\nType=Application\nName=Fcitx 5 (test)\nExec=%s\n' "$dir/fcitx5" \
            >"${KWIN_APPLICATIONS:?run on tests/support/kwin_desktop.sh}/quillet-test-fcitx5.desktop"
        printf '[Wayland]\nInputMethod[$e]=%s\n' "$KWIN_APPLICATIONS/quillet-test-fcitx5.desktop" \
            >"$KWIN_CONFIG"
        # KWin reads the entry again when told which keys changed (as bytes without the NUL
        # that gdbus's b'' adds).
        key=$(printf InputMethod | od -An -tu1 | xargs | sed 's/ /, /g')
        gdbus emit --session --object-path /kwinrc --signal org.kde.kconfig.notify.ConfigChanged \
            "{'Wayland': [[byte $key]]}" >/dev/null
    else
        setsid fcitx5 --disable=wayland,waylandim,ibusfrontend,notificationitem,kimpanel \
            >"$dir/daemon.log" 2>&1 &
        daemon=$!
    fi
    if ! await dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 "$ready" \
        org.freedesktop.DBus.Introspectable.Introspect; then
        echo "input_method: fcitx5 did not start (or without Quillet's addon)" >&2
        cat "$dir/daemon.log" >&2
        exit 125
    fi
    if [ "$framework" = fcitx5-kwin ]; then
        unset GTK_IM_MODULE QT_IM_MODULE XMODIFIERS  # the toolkits' text-input protocols
    else
        export GTK_IM_MODULE=fcitx QT_IM_MODULE=fcitx XMODIFIERS=@im=fcitx
    fi
    ;;
*)
    echo "input_method: unknown framework $framework" >&2
    exit 2
    ;;
esac

"$@"
