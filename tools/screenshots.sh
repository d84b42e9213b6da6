#!/usr/bin/env bash
# Remakes the README's pictures of notify: the main window after a scan and the
# setup dialog, photographed on a private X display (Xvfb with openbox and a
# tray host) against a fresh demo BBS and the demo's mail catcher.
#   tools/screenshots.sh [BIN_DIR]      (BIN_DIR defaults to build/release/bin)
# BIN_DIR holds notify, bbsd, bbsctl and window_shot. Writes
# docs/screens/main-window.png and docs/screens/setup-dialog.png. Everything it
# starts is stopped by process id at the end, and its scratch directory goes.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=demo/demo-settings.sh
. "$here/demo/demo-settings.sh"
top="$(cd "$here/.." && pwd)"
bin="${1:-$top/build/release/bin}"
screens="$top/docs/screens"
work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-screens.XXXXXX")"

fail() {
  echo "screenshots: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- ${log##*/}" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

for tool in Xvfb xauth openbox trayer xdotool xwininfo xprop /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: xvfb xauth openbox trayer xdotool x11-utils python3-aiosmtpd)"
done
for program in notify bbsd bbsctl window_shot; do
  [ -x "$bin/$program" ] || fail "$bin/$program is missing; build it first (see README)"
done

# Started last, stopped first: clients before the servers they talk to.
pids=()
stop_all() {
  trap - INT TERM EXIT
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all INT TERM EXIT

# Runs a condition every tenth of a second until it holds; false after SECONDS.
wait_until() {  # SECONDS COMMAND...
  local tries=$(($1 * 10))
  shift
  for ((; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }
# Waits for the process started last to be ready (CONDITION gets its pid, and
# holds also once it ended); fails when it ended or never got ready.
started() {  # WHAT CONDITION
  local pid="${pids[-1]}"
  if wait_until 30 "$2" "$pid" && alive "$pid"; then return 0; fi
  fail "$1 did not start"
}

# --- The desktop: a display nobody else uses, with a cookie of our own.
export XAUTHORITY="$work/Xauthority"
export XDG_RUNTIME_DIR="$work"
# Only the X11 tray: a status-notifier host on a session bus would take the icon.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb
: >"$XAUTHORITY"
x_ready() {  # PID NUMBER
  alive "$1" || return 0
  [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$2-lock")" = "$1" ] && xwininfo -root >/dev/null 2>&1
}
x_pid=
for _ in $(seq 20); do
  number=$((200 + RANDOM % 800))
  [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
  export DISPLAY=":$number"
  xauth -q add "$DISPLAY" . "$(mcookie)"
  # -noreset: the server would reset when its last client leaves.
  Xvfb "$DISPLAY" -auth "$XAUTHORITY" -noreset -nolisten tcp -screen 0 1280x1024x24 \
    >>"$work/Xvfb.log" 2>&1 &
  x_pid=$!
  wait_until 30 x_ready "$x_pid" "$number" && alive "$x_pid" && break
  kill "$x_pid" 2>/dev/null || true
  wait "$x_pid" 2>/dev/null || true
  x_pid=
done
[ -n "$x_pid" ] || fail "Xvfb did not start"
pids+=("$x_pid")

openbox --sm-disable >>"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { ! alive "$1" || xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
started openbox wm_ready

trayer --edge bottom --align right --widthtype request --height 32 --SetDockType false \
  --SetPartialStrut false --transparent false >>"$work/trayer.log" 2>&1 &
pids+=($!)
tray_ready() { ! alive "$1" || xdotool search --classname '^trayer$' >/dev/null 2>&1; }
started trayer tray_ready

# --- The demo: its BBS, the mail catcher, bbsd and notify's settings.
demo="$work/demo"
export QUILLON_HOME="$demo/app"
export XDG_CONFIG_HOME="$demo/config"
export WCSRV_KEY_FILE="$demo/bbs/system.key"
mkdir -p "$QUILLON_HOME" "$XDG_CONFIG_HOME" "$demo/mail"
"$top/platform/bbsd/demo-bbs.sh" "$demo/bbs" "$bin/bbsctl" >/dev/null

smtp_port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/bin/python3 "$here/demo/mail_catcher.py" --dir "$demo/mail" --port "$smtp_port" \
  >>"$work/catcher.log" 2>&1 &
pids+=($!)
catcher_ready() { ! alive "$1" || (exec 3<>"/dev/tcp/127.0.0.1/$smtp_port") 2>/dev/null; }
started "the mail catcher (port $smtp_port)" catcher_ready

# Port 0: bbsd takes a free one and names it on its first line.
"$bin/bbsd" --data "$demo/bbs" --listen 127.0.0.1:0 >"$work/bbsd.out" 2>>"$work/bbsd.log" &
pids+=($!)
bbsd_ready() { ! alive "$1" || grep -q "^bbsd listening on" "$work/bbsd.out"; }
started bbsd bbsd_ready
bbs_address="$(sed -n 's/^bbsd listening on //p' "$work/bbsd.out" | head -n 1)"
# The library's default server, which the setup dialog reads its lists from.
export WCSRV_SERVER="$bbs_address"

configure_demo_notify "$bbs_address" "$smtp_port"

# --- notify in its window.
"$bin/notify" >>"$work/notify.log" 2>&1 &
notify_pid=$!
pids+=("$notify_pid")

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
# The main window once it shows with no box over it for a few looks running;
# a box that start-up puts up is answered with Enter.
main_window=
clear_looks=0
main_window_clear() {
  alive "$notify_pid" || fail "notify ended before its window showed"
  local box boxes
  boxes="$(visible '^Quillon Utils$')"
  for box in $boxes; do
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
  done
  main_window="$(visible '^Quillon Utils  v\. ' | head -n 1)"
  if [ -z "$boxes" ] && [ -n "$main_window" ] &&
    xwininfo -id "$main_window" 2>/dev/null | grep -q "IsViewable"; then
    clear_looks=$((clear_looks + 1))
  else
    clear_looks=0
  fi
  [ "$clear_looks" -ge 5 ]
}
wait_until 120 main_window_clear || fail "notify's main window did not show"

mail_count() { find "$demo/mail" -name '*.eml' | wc -l; }
some_mail() { [ "$(mail_count)" -gt 0 ]; }
shot() {  # WINDOW FILE
  "$bin/window_shot" "$1" "$2" >>"$work/window_shot.log" 2>&1 || fail "no picture of window $1"
  echo "screenshots: wrote $2"
}

# A scan now rather than in a minute; done once its mails stop coming.
xdotool windowactivate --sync "$main_window" key --clearmodifiers alt+f
wait_until 60 some_mail || fail "the scan sent no mail"
last_count=-1
steady_looks=0
settled() {  # the same number of mails for two seconds
  local now
  now="$(mail_count)"
  if [ "$now" = "$last_count" ]; then
    steady_looks=$((steady_looks + 1))
  else
    steady_looks=0
    last_count="$now"
  fi
  [ "$steady_looks" -ge 20 ]
}
wait_until 60 settled || fail "the scan does not end"
mkdir -p "$screens"
shot "$main_window" "$screens/main-window.png"

# Setup opens only while notification is stopped. "Stop Notify" has no
# mnemonic: a click in its middle. Its place in the window is fixed: 73 by 25
# at x 368, y 28 (the 20-pixel title band included).
xdotool mousemove --window "$main_window" 404 40 click 1
sleep 1
xdotool windowactivate --sync "$main_window" key --clearmodifiers alt+s 2>/dev/null || true
setup_window=
setup_shown() {
  alive "$notify_pid" || fail "notify ended before its setup dialog showed"
  setup_window="$(visible '^Quillon Utils - Setup$' | head -n 1)"
  [ -n "$setup_window" ] && xwininfo -id "$setup_window" 2>/dev/null | grep -q "IsViewable"
}
wait_until 60 setup_shown || fail "the setup dialog did not show"
# Drawn in full before the picture.
sleep 1
shot "$setup_window" "$screens/setup-dialog.png"
