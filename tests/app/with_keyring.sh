#!/bin/sh
# with_keyring.sh SESSION PROGRAM [ARGS...]
# Runs PROGRAM in a fresh temporary home against one kind of session, named
# to it in TORPEDO_TEST_KEYRING:
#   live        a D-Bus session with gnome-keyring-daemon, its login keyring
#               made with a test password and unlocked
#   no-service  a D-Bus session with no Secret Service and no way to start one
#   no-bus      a session bus address whose socket does not exist
#   no-address  no session bus address at all
#   refused     a socket nobody listens on (PROGRAM makes it)
#   silent      a socket that takes connections and never answers (PROGRAM
#               listens on it)
# None has an X display. Exits 77, a skip for ctest, when a tool is missing.
set -eu

session=$1
shift

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "with_keyring.sh: $tool not found, skipping" >&2
            exit 77
        fi
    done
}

# Inside the live session's bus: start the daemon, wait for it, run, stop it.
if [ "$session" = live-inside ]; then
    out=$(printf '%s' 'test-login-password' | gnome-keyring-daemon --unlock --components=secrets --daemonize)
    # It may print variables to export (GNOME_KEYRING_CONTROL=...).
    eval "$(printf '%s\n' "$out" | sed -n "s/^\([A-Z_][A-Z0-9_]*\)=\(.*\)$/export \1='\2'/p")"
    # --daemonize returns before the daemon holds its bus name.
    pid=
    tries=0
    while [ -z "$pid" ] && [ $tries -lt 100 ]; do
        pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
            awk '{print $2}') || true
        [ -n "$pid" ] || sleep 0.1
        tries=$((tries + 1))
    done
    if [ -z "$pid" ]; then
        echo "with_keyring.sh: gnome-keyring-daemon did not take org.freedesktop.secrets" >&2
        exit 1
    fi
    status=0
    "$@" || status=$?
    kill "$pid" 2>/dev/null || true
    exit $status
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/torpedo-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No desktop: in a KDE session QtKeychain would pick KWallet over the Secret Service.
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION KDE_SESSION_VERSION \
    GNOME_DESKTOP_SESSION_ID DBUS_SESSION_BUS_ADDRESS
export TORPEDO_TEST_KEYRING="$session"

status=0
case $session in
    live)
        need dbus-run-session dbus-send gnome-keyring-daemon secret-tool
        dbus-run-session -- "$0" live-inside "$@" || status=$?
        ;;
    no-service)
        need dbus-run-session
        dbus-run-session --config-file="$(dirname "$0")/bus_without_services.conf" -- "$@" || status=$?
        ;;
    no-bus)
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-such-socket"
        "$@" || status=$?
        ;;
    no-address)
        "$@" || status=$?
        ;;
    refused | silent)
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/bus" TORPEDO_TEST_BUS_SOCKET="$home/bus"
        "$@" || status=$?
        ;;
    *)
        echo "with_keyring.sh: unknown session '$session'" >&2
        exit 2
        ;;
esac
exit $status
