#!/usr/bin/env bash
# Runs one command on a private X desktop: Xvfb (a free display number it picks itself) with
# openbox. Both are stopped by PID when the command ends; the command's status is returned.
# Start-up failures exit with 125.
set -u

dir=$(mktemp -d)
pids=()
stop_all() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$dir"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

mkfifo "$dir/display"
Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x1024x24 9>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pids+=($!)
if ! read -r -t 20 number <"$dir/display"; then
    echo "x_desktop: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 125
fi
export DISPLAY=":$number"

# The window manager announces itself on the root window; wait for that, with a deadline.
exec {spy}< <(exec timeout 20 stdbuf -oL xprop -root -spy 2>/dev/null)
spy_pid=$!
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
pids+=($!)
ready=1
while read -r -u "$spy" line; do
    case $line in "_NET_SUPPORTING_WM_CHECK(WINDOW): window id"*) ready=0 && break ;; esac
done
kill "$spy_pid" 2>/dev/null
exec {spy}<&-
if [ $ready -ne 0 ]; then
    echo "x_desktop: openbox did not start" >&2
    cat "$dir/openbox.log" >&2
    exit 125
fi

"$@"
