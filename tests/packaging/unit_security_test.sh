#!/usr/bin/env bash
# The systemd units' exposure as systemd-analyze rates it must not rise above
# the figures they reached.
#   unit_security_test.sh DIST_DIR
set -euo pipefail
dist="$1"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"

fail() { echo "FAIL: $*" >&2; exit 1; }

# check UNIT MOST [systemd-analyze options]
check() {
  local unit="$1" most="$2" report figure
  shift 2
  # A user unit is rated by a user manager, which wants a runtime directory.
  report="$(XDG_RUNTIME_DIR="$runtime" systemd-analyze security --offline=yes "$@" \
            "$dist/$unit" 2>&1)" || fail "systemd-analyze on $unit: $report"
  figure="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p' <<<"$report")"
  [ -n "$figure" ] || fail "no exposure level for $unit: $report"
  awk -v figure="$figure" -v most="$most" 'BEGIN { exit !(figure + 0 <= most + 0) }' ||
    fail "$unit rates $figure, above $most:
$(grep '✗' <<<"$report")"
  echo "$unit: $figure (at most $most)"
}

check quillon-bbsd.service 1.2
check quillon-notify.service 2.3 --user
