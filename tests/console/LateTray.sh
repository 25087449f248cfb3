#!/usr/bin/env bash
# The server's tray icon on a virtual X display whose notification area (trayer) starts only after
# the server, as with autostart: the icon must be embedded in it then, and again when the area is
# restarted; "&Beenden" still works through SIGTERM's orderly end. Skipped (77) without the tools.
set -euo pipefail
server="$1"
data="$2"
for tool in Xvfb trayer xwininfo; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/deps installs it)"; exit 77; }
done

work="$(mktemp -d)"
xvfb=""
tray=""
pid=""
stop() { [ -n "$1" ] && kill "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; }
cleanup() {
    stop "$pid"
    stop "$tray"
    stop "$xvfb"
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for a command to succeed.
wait_for() {
    for _ in $(seq 1 100); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The icon is the window of class KorvaneIRCD, shown, inside a window of the notification area
# rather than on the root.
icon_embedded() {
    local id
    id="$(xwininfo -root -tree 2>/dev/null | grep '("KorvaneIRCD" "KorvaneIRCD")' | awk '{print $1}' | head -n 1)"
    [ -n "$id" ] || return 1
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || return 1
    ! xwininfo -id "$id" -tree 2>/dev/null | grep -q 'Parent window id: .*(the root window)'
}

# Xvfb picks a free display and names it on the descriptor given.
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for test -s "$work/display" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

cp "$data"/*.lng "$data"/Rank.cfg "$data"/MOTD.txt "$work/"
"$server" --dir "$work" --port $((20000 + RANDOM % 20000)) --tls-port 0 >"$work/server.out" 2>&1 &
pid=$!
wait_for grep -q "listening on port" "$work/server.out" || { echo "the server did not start"; cat "$work/server.out"; exit 1; }
if xwininfo -root -tree | grep -q '("KorvaneIRCD" "KorvaneIRCD")'; then
    echo "an icon window exists before there is a notification area"
    exit 1
fi

trayer --edge top --align right --widthtype pixel --width 120 --height 28 >"$work/trayer.log" 2>&1 &
tray=$!
wait_for icon_embedded || { echo "the icon did not appear in the notification area started later"; exit 1; }

# A panel that restarts gets the icon back.
stop "$tray"
trayer --edge top --align right --widthtype pixel --width 120 --height 28 >"$work/trayer.log" 2>&1 &
tray=$!
wait_for icon_embedded || { echo "the icon did not come back after the notification area restarted"; exit 1; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "the server ended with status $status"; cat "$work/server.out"; exit 1; }
echo "the icon appeared in a notification area started after the server, and again after its restart"
