#!/usr/bin/env bash
# Makes a small demo BBS for bbsd in DIR: a sysop, a few users, the notify
# account, three conferences, some unread mail and a subscription request.
#   demo-bbs.sh DIR [BBSCTL]      (BBSCTL defaults to bbsctl on the PATH)
# Leaves an existing BBS in DIR as it is. Serve it with:
#   bbsd --data DIR [--listen 127.0.0.1:4632]
# and point the client library at its key: WCSRV_KEY_FILE=DIR/system.key
set -euo pipefail

dir="${1:?usage: demo-bbs.sh DIR [BBSCTL]}"
bbsctl="${2:-bbsctl}"

if [ -e "$dir/bbs.db" ]; then
  echo "demo-bbs: $dir already holds a BBS; left as it is"
  exit 0
fi

ctl() { "$bbsctl" --data "$dir" "$@"; }
post() { ctl post "$@" >/dev/null; }

ctl init --bbs-name "Quillon Demo BBS" --sysop "Sysop" --sysop-password "SYSOP" >/dev/null
ctl add-profile "NORMAL"
ctl add-profile "SYSOP"
ctl add-user "Ann Smith" --password "ANN" --profile "NORMAL" >/dev/null
ctl add-user "Bob Jones" --password "BOB" --profile "NORMAL" >/dev/null
ctl add-user "Carol White" --password "CAROL" --profile "NORMAL" >/dev/null
ctl add-user "Quillon Notify" --password "BRAMBLE" --profile "NORMAL" >/dev/null
ctl add-conference 1 "General"
ctl add-conference 2 "Programming"
ctl add-conference 3 "Games"

post --conf 0 --from "Sysop" --to "Ann Smith" --subject "Welcome to the demo BBS" \
  --text "Hello Ann, welcome aboard."
post --conf 0 --from "Bob Jones" --to "Ann Smith" --subject "Lunch on Friday?" \
  --text "Shall we meet at noon?"
post --conf 0 --from "Carol White" --to "Bob Jones" --subject "Game night" \
  --text "Bring the dice."
post --conf 0 --from "Ann Smith" --to "Sysop" --subject "HIT ME!! the mail gateway is down" \
  --text "Nothing has come in since this morning."
# Subscriptions by message: Ann, Carol and the sysop; Bob also has his mail forwarded.
post --conf 0 --from "Ann Smith" --to "Quillon Notify" --subject "ann@demo.example" --text "ANN"
post --conf 0 --from "Carol White" --to "Quillon Notify" --subject "carol@demo.example" \
  --text "CAROL"
post --conf 0 --from "Bob Jones" --to "Quillon Notify" --subject "bob@demo.example" --text "BOB"
post --conf 0 --from "Sysop" --to "Quillon Notify" --subject "sysop@demo.example" --text "SYSOP"
post --conf 0 --from "Bob Jones" --to "Quillon Notify" --subject "FORWARD" \
  --text "bob.jones@demo.example"
printf 'Agenda for game night:\r\n1. Dice\r\n2. Cards\r\n' >"$dir/agenda.txt"
post --conf 0 --from "Carol White" --to "Bob Jones" --subject "The agenda" \
  --text "The agenda is attached." --attach "$dir/agenda.txt"
rm -f "$dir/agenda.txt"
post --conf 1 --from "Sysop" --to "All" --subject "House rules" --text "Be kind."
post --conf 2 --from "Bob Jones" --to "All" --subject "Qt 6 tips" --text "Use QStringLiteral."
post --conf 2 --from "Ann Smith" --to "Bob Jones" --subject "Re: Qt 6 tips" --text "Thanks!"

cat <<INFO
demo-bbs: made "Quillon Demo BBS" in $dir
  sysop:  Sysop / SYSOP
  users:  Ann Smith / ANN, Bob Jones / BOB, Carol White / CAROL
  notify: Quillon Notify / BRAMBLE
  system key: $dir/system.key
INFO
