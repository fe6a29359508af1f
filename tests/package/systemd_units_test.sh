#!/usr/bin/env bash
# systemd_units_test.sh UNITS_DIR TORPEDO_CLI
# Checks the systemd user units of torpedo-cli batch due with
# systemd-analyze verify: the service, pointed at the built torpedo-cli (the
# installed unit names the program the way systemd looks it up in /usr/bin),
# and its timer. Exit 77 (skipped) without systemd-analyze.
set -euo pipefail
units=$1 cli=$2

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

grep -qx 'ExecStart=torpedo-cli batch due' "$units/torpedo-due.service" || fail "the service does not run torpedo-cli batch due"
grep -qx 'Persistent=true' "$units/torpedo-due.timer" || fail "the timer does not catch up on missed runs"
grep -qx 'WantedBy=timers.target' "$units/torpedo-due.timer" || fail "the timer cannot be enabled"
cp "$units/torpedo-due.service" "$units/torpedo-due.timer" "$tmp/"
sed -i "s|^ExecStart=torpedo-cli |ExecStart=$cli |" "$tmp/torpedo-due.service"
# As system units: a user manager's verify needs a running session.
if ! (cd "$tmp" && systemd-analyze verify --man=no ./torpedo-due.timer ./torpedo-due.service) >"$tmp/verify.log" 2>&1; then
  cat "$tmp/verify.log"
  fail "systemd-analyze verify"
fi
if [ -s "$tmp/verify.log" ]; then
  cat "$tmp/verify.log"
  fail "systemd-analyze verify has warnings"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "ok: torpedo-due.service and torpedo-due.timer"
