#!/bin/sh
# remembered_start.sh TORPEDO TORPEDO_CLI, in with_keyring.sh's live session:
# with an account remembered in the keyring, torpedo starts, reads it and
# stays up until it is closed: no crash, no hang, no early end.
set -eu
torpedo=$1
cli=$2
printf 'S3gr3doXq\n' | "$cli" login --user loja --password-stdin
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$torpedo" --gateway http://127.0.0.1:9 || status=$?
if [ "$status" != 124 ]; then
    echo "torpedo ended by itself, exit status $status, instead of staying up" >&2
    exit 1
fi
