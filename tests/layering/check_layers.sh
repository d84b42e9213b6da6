#!/usr/bin/env bash
# The widget-free layers must stay widget-free, src/ must never reach into
# platform/, and nothing below the engine reaches up to a window: link
# boundaries alone do not catch a stray include.
#   check_layers.sh SOURCE_DIR [QT_HEADER_DIR...]
# Each QT_HEADER_DIR (QtWidgets, QtGui) lists headers those layers may not include.
set -u
root="${1:?source directory}"
shift
status=0
widget_free=(src/core src/server src/mail src/store src/engine)

forbidden=$(mktemp)
trap 'rm -f "$forbidden"' EXIT
{
  printf '%s\n' QtWidgets QtGui QWidget QApplication QMessageBox QDialog QMainWindow QLabel QPushButton
  for dir in "$@"; do
    [ -d "$dir" ] && ls "$dir"
  done
} | grep -E '^Q[A-Za-z0-9]+$' | sort -u >"$forbidden"

for dir in "${widget_free[@]}"; do
  [ -d "$root/$dir" ] || continue
  # file:line:header for every include; a header is forbidden by its module
  # folder ("QtWidgets/QLabel") or by its own name ("QLabel").
  hits=$(grep -rnoE '#\s*include\s*[<"][^>"]+' "$root/$dir" |
    awk -v list="$forbidden" '
      BEGIN { while ((getline name < list) > 0) bad[name] = 1 }
      {
        header = $0; sub(/.*[<"]/, "", header)
        n = split(header, part, "/")
        if (bad[part[1]] || bad[part[n]]) print
      }')
  if [ -n "$hits" ]; then
    echo "widget include below the windows layer:"; echo "$hits"; status=1
  fi
  hits=$(grep -rnE 'Qt6?::(Widgets|Gui)\b' "$root/$dir" --include=CMakeLists.txt || true)
  if [ -n "$hits" ]; then
    echo "widget module linked below the windows layer:"; echo "$hits"; status=1
  fi
done
hits=$(grep -rnE '#\s*include\s*[<"](\.\./)*platform/' "$root/src" || true)
if [ -n "$hits" ]; then
  echo "src/ includes platform/:"; echo "$hits"; status=1
fi

# The layers below the engine return results; only the engine reports to a
# window. None of them includes the window interface or names it (a forward
# declaration is the same reach upwards); core only holds its header.
check_no_window_interface() {
  local dir hits
  for dir in src/server src/mail src/store src/core; do
    [ -d "$root/$dir" ] || continue
    hits=$(grep -rnE '#\s*include\s*[<"]([^">]*/)?MainWindowInterface\.h|\bMainWindowInterface\b' \
      "$root/$dir" | grep -v "^$root/src/core/MainWindowInterface\.h:" || true)
    if [ -n "$hits" ]; then
      echo "the window interface below the engine:"; echo "$hits"; status=1
    fi
  done
}
check_no_window_interface

exit $status
