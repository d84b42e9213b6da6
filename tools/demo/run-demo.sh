#!/usr/bin/env bash
# The whole system on one machine: a demo BBS served by bbsd with its internet
# gateway, a mail catcher in its place of the world's mail servers, notify
# configured for both, and now and then a new BBS message.
#   run-demo.sh BIN_DIR DEMO_DIR
# Ctrl-C (or closing notify's window) ends everything it started; the demo's
# data stays in DEMO_DIR for the next run.
set -euo pipefail

bin="$1"
demo="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bbs_port="${QUILLON_DEMO_PORT:-4632}"
smtp_port="${QUILLON_DEMO_SMTP_PORT:-2525}"
post_every="${QUILLON_DEMO_POST_SECONDS:-90}"

export QUILLON_HOME="$demo/app"
export XDG_CONFIG_HOME="$demo/config"
export WCSRV_KEY_FILE="$demo/bbs/system.key"
export WCSRV_SERVER="127.0.0.1:$bbs_port"
mkdir -p "$QUILLON_HOME" "$XDG_CONFIG_HOME" "$demo/mail"

pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo
  echo "demo: stopped; its data stays in $demo (delete it to start afresh)"
}
trap stop_all INT TERM EXIT

"$here/../../platform/bbsd/demo-bbs.sh" "$demo/bbs" "$bin/bbsctl"

/usr/bin/python3 "$here/mail_catcher.py" --dir "$demo/mail" --port "$smtp_port" &
pids+=($!)
"$bin/bbsd" --data "$demo/bbs" --listen "$WCSRV_SERVER" --smtp "127.0.0.1:$smtp_port" \
  --smtp-from "bbs@demo.example" 2> >(sed 's/^/bbsd: /' >&2) &
pids+=($!)
sleep 1

set_setting() { "$bin/notify" --set "$1=$2" >/dev/null; }
set_setting Setup/WChostname "$WCSRV_SERVER"
set_setting Setup/MailHost 127.0.0.1
set_setting Setup/MailPort "$smtp_port"
set_setting Setup/From "Quillon Demo BBS"
set_setting Setup/MailFromAddress notify@demo.example
set_setting Setup/AdminEmail sysop@demo.example
set_setting Setup/Subject "You have new mail on the Quillon Demo BBS"
set_setting Setup/DataPath notify.mdb
set_setting Setup/NInterval 1
set_setting Setup/Numerics 1
set_setting Setup/UseMail 1
set_setting Setup/MailTo "Quillon Notify"
set_setting Setup/MailPasswd BRAMBLE
set_setting Setup/MailForward 1
set_setting Setup/MailNotify 1
set_setting Setup/Pager 1
set_setting Setup/PgSubject "HIT ME!!"
set_setting Setup/PgEmail pager@demo.example
set_setting Setup/ScanForActivity 1
[ -s "$QUILLON_HOME/message.txt" ] || printf 'Log in to read it.\r\n-- the Quillon Demo BBS\r\n' \
  >"$QUILLON_HOME/message.txt"

cat <<INFO

Quillon demo: BBS on $WCSRV_SERVER, mails caught on 127.0.0.1:$smtp_port and stored in
$demo/mail/ (one line below per mail). notify scans every minute.
  Post a message by hand:
    $bin/bbsctl --data $demo/bbs post --conf 0 --from "Bob Jones" --to "Ann Smith" --subject Hi --text Hello
  Subscribe a demo user by message (subject: the address, text: the BBS password):
    $bin/bbsctl --data $demo/bbs post --conf 0 --from "Bob Jones" --to "Quillon Notify" --subject bob@demo.example --text BOB
Press Ctrl-C to stop everything.

INFO

# The first scan now, so the first mails arrive at once rather than after a minute.
"$bin/notify" --scan-once || echo "demo: the first scan failed; see $QUILLON_HOME/QNError.log"

# Ann (subscribed by message above) also wants activity reports of conferences
# 1 and 2; a new posting in 2 gives the next activity scan something to report.
sqlite3 -cmd ".load $bin/libquillon_nocase" "$QUILLON_HOME/notify.mdb" \
  "UPDATE Names SET Scan_For_Newmail = 'Yes', Conf1 = '1', Conf2 = '2' WHERE Name = 'Ann Smith';" \
  || echo "demo: could not ask for Ann's activity reports"
"$bin/bbsctl" --data "$demo/bbs" post --conf 2 --from "Bob Jones" --to "All" \
  --subject "Qt 6.5 is out" --text "Time to upgrade." >/dev/null

(
  n=0
  while sleep "$post_every"; do
    n=$((n + 1))
    "$bin/bbsctl" --data "$demo/bbs" post --conf 0 --from "Bob Jones" --to "Ann Smith" \
      --subject "Demo message $n" --text "Message number $n, posted at $(date +%T)." >/dev/null \
      && echo "$(date +%T)  demo: posted \"Demo message $n\" for Ann Smith"
  done
) &
pids+=($!)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/notify" &
else
  "$bin/notify" --headless &
fi
notify_pid=$!
pids+=("$notify_pid")
wait "$notify_pid" || true
