#!/bin/sh
# remembered_start.sh TORPEDO TORPEDO_CLI TORPEDO_SIM, in with_keyring.sh's
# live session: with an account remembered in the keyring (login checks it
# against the simulator first), torpedo starts on that gateway, reads it and
# stays up until it is closed: no crash, no hang, no early end.
set -eu
torpedo=$1
cli=$2
sim=$3
"$sim" --port 0 --user loja --password S3gr3doXq >"$HOME/sim.out" &
simpid=$!
trap 'kill $simpid 2>/dev/null || true' EXIT
tries=0
while ! grep -q '^listening on ' "$HOME/sim.out" && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
gateway=$(sed -n '1s/^listening on //p' "$HOME/sim.out")
printf 'S3gr3doXq\n' | "$cli" --gateway "$gateway" login --user loja --password-stdin
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$torpedo" --gateway "$gateway" || status=$?
if [ "$status" != 124 ]; then
    echo "torpedo ended by itself, exit status $status, instead of staying up" >&2
    exit 1
fi
