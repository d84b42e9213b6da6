#!/usr/bin/env bash
# The whole system on one machine: a demo BBS served by bbsd with its internet
# gateway, a mail catcher in place of the world's mail servers, notify
# configured for both, and now and then a new BBS message.
#   run-demo.sh BIN_DIR DEMO_DIR
# Ctrl-C (or closing notify's window) ends everything it started, by process
# id, notify first and the BBS and the catcher after it; the demo's data stays
# in DEMO_DIR for the next run. A DEMO_DIR that a running demo uses is refused.
set -euo pipefail

bin="$1"
demo="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=demo-settings.sh
. "$here/demo-settings.sh"
bbs_port="${QUILLON_DEMO_PORT:-4632}"
smtp_port="${QUILLON_DEMO_SMTP_PORT:-2525}"
post_every="${QUILLON_DEMO_POST_SECONDS:-90}"

# The demo's files are private, as an installed program's are: its settings
# hold a password and its mails the users' addresses.
umask 077
# One demo per directory: a second would rewrite the first one's settings
# under it. The lock goes with the last of the demo's processes.
mkdir -p "$demo"
exec 9>>"$demo/demo.lock"
if ! flock -n 9; then
  echo "demo: $demo is in use by a demo that is running; stop it first (Ctrl-C in its" \
    "terminal), or give this one a directory of its own with QUILLON_DEMO_DIR" >&2
  exit 1
fi

export QUILLON_HOME="$demo/app"
export XDG_CONFIG_HOME="$demo/config"
export WCSRV_KEY_FILE="$demo/bbs/system.key"
export WCSRV_SERVER="127.0.0.1:$bbs_port"
mkdir -p "$QUILLON_HOME" "$XDG_CONFIG_HOME" "$demo/mail"
use_demo_runtime_dir "$demo"
notify_log="$demo/notify.log"

# The BBS and the catcher run in sessions of their own, so Ctrl-C reaches
# only notify (and this script): notify ends its scan against a BBS that still
# serves it, and only then the rest is stopped.
pids=()
notify_pid=
stop_all() {
  trap - INT TERM EXIT
  if [ -n "$notify_pid" ]; then
    kill "$notify_pid" 2>/dev/null || true
    wait "$notify_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo
  echo "demo: stopped; its data stays in $demo (delete it to start afresh)"
}
trap stop_all INT TERM EXIT

fail() {
  echo "demo: $*" >&2
  exit 1
}

# Waits until the catcher says it listens: a connection alone could be
# answered by some other program on that port, which must never get demo mail.
wait_for_catcher() {  # PID
  for _ in $(seq 200); do
    grep -q "^mail catcher: listening on" "$demo/catcher.out" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || fail "$(cat "$demo/catcher.err" 2>/dev/null)"
    sleep 0.1
  done
  fail "the mail catcher does not come up on port $smtp_port"
}

reused=no
[ -e "$demo/bbs/bbs.db" ] && reused=yes
"$here/../../platform/bbsd/demo-bbs.sh" "$demo/bbs" "$bin/bbsctl"
ctl() { "$bin/bbsctl" --data "$demo/bbs" "$@"; }

# The catcher's lines go on to the terminal and to a file; why it could not
# start, only to a file.
rm -f "$demo/catcher.out" "$demo/catcher.err"
setsid /usr/bin/python3 "$here/mail_catcher.py" --dir "$demo/mail" --port "$smtp_port" \
  2>"$demo/catcher.err" > >(trap '' INT; exec tee "$demo/catcher.out") &
pids+=($!)
wait_for_catcher "${pids[-1]}"
rm -f "$demo/bbsd.out"
setsid "$bin/bbsd" --data "$demo/bbs" --listen "$WCSRV_SERVER" --smtp "127.0.0.1:$smtp_port" \
  --smtp-from "bbs@demo.example" >"$demo/bbsd.out" 2>>"$demo/bbsd.log" &
pids+=($!)
# bbsd says so on its standard output once it accepts connections.
for _ in $(seq 200); do
  grep -q "^bbsd listening on" "$demo/bbsd.out" 2>/dev/null && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "bbsd did not start (is port $bbs_port taken? set QUILLON_DEMO_PORT); see $demo/bbsd.log"
  sleep 0.1
done
grep -q "^bbsd listening on" "$demo/bbsd.out" || fail "bbsd does not come up"

configure_demo_notify "$WCSRV_SERVER" "$smtp_port"

cat <<INFO

Quillon demo: BBS on $WCSRV_SERVER, mails caught on 127.0.0.1:$smtp_port and stored in
$demo/mail/ (one line below per mail). notify scans every minute; its status lines
go to $notify_log, bbsd's log to $demo/bbsd.log.
  Post a message by hand:
    $bin/bbsctl --data $demo/bbs post --conf 0 --from "Bob Jones" --to "Ann Smith" --subject Hi --text Hello
  Change a subscription by message (subject: REMOVE, UPDATE, FORWARD, STOPFWD or an address):
    $bin/bbsctl --data $demo/bbs post --conf 0 --from "Carol White" --to "Quillon Notify" --subject UPDATE --text carol@new.example
Press Ctrl-C to stop everything.

INFO

# Something new on a BBS that ran before, so this run's first scan mails too.
if [ "$reused" = yes ]; then
  stamp="$(date +%T)"
  ctl post --conf 0 --from "Carol White" --to "Ann Smith" --subject "Back at $stamp" \
    --text "The demo started again." >/dev/null
  printf 'Minutes of %s\r\n' "$stamp" >"$demo/minutes.txt"
  ctl post --conf 0 --from "Carol White" --to "Bob Jones" --subject "Minutes of $stamp" \
    --text "The minutes are attached." --attach "$demo/minutes.txt" >/dev/null
  rm -f "$demo/minutes.txt"
fi

# The first scan now, so the first mails arrive at once rather than after a
# minute: it takes in the subscriptions, notifies, forwards and pages.
scan_once() {
  "$bin/notify" --scan-once >>"$notify_log" 2>&1 ||
    echo "demo: a scan failed; see $notify_log and $QUILLON_HOME/QNError.log"
}
scan_once

# Ann (subscribed by message) also wants activity reports of conferences 1 and
# 2; a new posting in 2 and a second scan give her one at once.
sqlite3 -cmd ".load $bin/libquillon_nocase" "$QUILLON_HOME/notify.mdb" \
  "UPDATE Names SET Scan_For_Newmail = 'Yes', Conf1 = '1', Conf2 = '2' WHERE Name = 'Ann Smith';" ||
  echo "demo: could not ask for Ann's activity reports"
ctl post --conf 2 --from "Bob Jones" --to "All" --subject "Qt 6.5 is out at $(date +%T)" \
  --text "Time to upgrade." >/dev/null
scan_once

# New mail for Ann now and then. The loop's sleep goes with it on SIGTERM.
(
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  n=0
  while :; do
    sleep "$post_every" &
    nap=$!
    wait "$nap"
    n=$((n + 1))
    ctl post --conf 0 --from "Bob Jones" --to "Ann Smith" --subject "Demo message $n" \
      --text "Message number $n, posted at $(date +%T)." >/dev/null &&
      echo "$(date +%T)  demo: posted \"Demo message $n\" for Ann Smith"
  done
) &
pids+=($!)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/notify" >>"$notify_log" 2>&1 &
else
  "$bin/notify" --headless >>"$notify_log" 2>&1 &
fi
notify_pid=$!
wait "$notify_pid" || true
