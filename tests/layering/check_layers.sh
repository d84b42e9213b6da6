#!/usr/bin/env bash
# The widget-free layers must stay widget-free, and src/ must never reach into
# platform/: link boundaries alone do not catch a stray include.
set -u
root="${1:?source directory}"
status=0
widget_free=(src/core src/server src/mail src/store src/engine)
for dir in "${widget_free[@]}"; do
  [ -d "$root/$dir" ] || continue
  hits=$(grep -rnE '#\s*include\s*[<"](QtWidgets|QtGui|QWidget|QApplication|QMessageBox|QDialog|QMainWindow|QLabel|QPushButton)' "$root/$dir" || true)
  if [ -n "$hits" ]; then
    echo "widget include below the windows layer:"; echo "$hits"; status=1
  fi
done
hits=$(grep -rnE '#\s*include\s*[<"](\.\./)*platform/' "$root/src" || true)
if [ -n "$hits" ]; then
  echo "src/ includes platform/:"; echo "$hits"; status=1
fi
exit $status
