#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a scratch
# root as dpkg would install it, and runs the installed programs from there.
#   package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log"; exit 1; }
deb="$(ls "$scratch"/out/quillon_*.deb)"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Debian's own checks: any error fails. The warnings that remain are known:
# one package carries the two libraries (package-name-doesnt-match-sonames),
# notify loads them by their plain .so names (link-to-shared-library-in-wrong-
# package), and CPack adds ldconfig calls beside the trigger (maintscript-calls-
# ldconfig).
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || {
  cat "$scratch/lintian.log"; fail "lintian found errors in $(basename "$deb")"; }
unexpected="$(grep -E '^[EW]: ' "$scratch/lintian.log" | grep -vE \
  'package-name-doesnt-match-sonames|link-to-shared-library-in-wrong-package|maintscript-calls-ldconfig' || true)"
[ -z "$unexpected" ] || fail "lintian: $unexpected"

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6core6 libqt6widgets6 libqt6network6 libqt6sql6-sqlite libsqlite3-0 libssl3 libcurl4 libgmime-3.0-0; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/notify usr/bin/bbsd usr/bin/bbsctl \
            usr/share/applications/quillon-notify.desktop \
            usr/share/quillon/quillon-notify-autostart.desktop \
            usr/lib/systemd/user/quillon-notify.service \
            usr/lib/systemd/system/quillon-bbsd.service \
            usr/share/icons/hicolor/scalable/apps/quillon-notify.svg \
            usr/share/icons/hicolor/48x48/apps/quillon-notify.png \
            usr/share/icons/hicolor/256x256/apps/quillon-notify.png \
            usr/share/doc/quillon/README.md usr/share/doc/quillon/copyright \
            usr/share/doc/quillon/changelog.gz usr/lib/quillon/libquillon_nocase.so \
            usr/share/man/man1/notify.1.gz usr/share/man/man8/bbsd.8.gz \
            usr/share/man/man1/bbsctl.1.gz; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
done
for lib in libwcsrv.so.1 libkestrin.so.1; do
  [ -n "$(find "$root/usr/lib" -name "$lib")" ] || fail "the package lacks $lib"
done
libdir="$(dirname "$(find "$root/usr/lib" -name libwcsrv.so.1)")"
soname="$(objdump -p "$libdir/libwcsrv.so.1" | awk '/SONAME/ {print $2}')"
[ "$soname" = libwcsrv.so.1 ] || fail "libwcsrv SONAME is $soname"
[ ! -e "$root/usr/bin/notify.portable" ] || fail "the build tree's marker was installed"

export HOME="$scratch/home" LD_LIBRARY_PATH="$libdir"
mkdir -p "$HOME"
# Whole outputs first: grep -q ending a pipe early would fail the writer.
help="$("$root/usr/bin/notify" --help)" || fail "notify --help exited with $?"
grep -q -- "--headless" <<<"$help" || fail "notify --help does not list --headless"
usage="$("$root/usr/bin/bbsctl" --help 2>&1)" || true
grep -q "usage: bbsctl" <<<"$usage" || fail "bbsctl --help: $usage"

# An installed notify loads the client library from the system's library path
# (here LD_LIBRARY_PATH), never from its data directory: a library planted there
# would run as the user.
data="$HOME/.local/share/QuillonUtil"
mkdir -p "$data"
cat >"$scratch/planted.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void planted(void) {
    FILE* mark = fopen(getenv("PLANTED_MARK"), "w");
    if (mark)
        fclose(mark);
}
C
cc -shared -fPIC -o "$data/libwcsrv.so" "$scratch/planted.c"
installed() {
  env -u QUILLON_HOME -u QUILLON_WCSRV_LIBRARY -u XDG_DATA_HOME -u XDG_CONFIG_HOME \
      PLANTED_MARK="$scratch/planted-ran" WCSRV_SERVER=127.0.0.1:1 "$root/usr/bin/notify" "$@"
}
installed --set Setup/Numerics=1 --set Setup/WChostname=127.0.0.1 --set Setup/DataPath=notify.mdb ||
  fail "notify --set exited with $?"
scan="$(installed --scan-once 2>&1)" && fail "a scan without a BBS succeeded: $scan"
[ ! -e "$scratch/planted-ran" ] || fail "notify ran the library in its data directory"
grep -q "Error in loading DLL" <<<"$scan" && fail "notify found no libwcsrv.so: $scan"
# The manual page is the program's own help.
zcat "$root/usr/share/man/man1/notify.1.gz" | grep -q -- 'QUILLON\\_WCSRV\\_LIBRARY\|QUILLON_WCSRV_LIBRARY' ||
  fail "notify(1) does not name QUILLON_WCSRV_LIBRARY"

# Installed to another prefix, the units name that prefix's programs and
# README, and systemd accepts them, their manual pages included.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log"; fail "cmake --install --prefix failed"; }
grep -q "^ExecStart=$prefix/bin/notify --headless" "$prefix/lib/systemd/user/quillon-notify.service" ||
  fail "the user unit does not start $prefix/bin/notify"
grep -q "^ExecStart=$prefix/bin/bbsd " "$prefix/lib/systemd/system/quillon-bbsd.service" ||
  fail "the system unit does not start $prefix/bin/bbsd"
if command -v systemd-analyze >/dev/null; then
  mkdir -m 700 "$scratch/runtime"
  MANPATH="$prefix/share/man" XDG_RUNTIME_DIR="$scratch/runtime" \
    systemd-analyze verify --user "$prefix/lib/systemd/user/quillon-notify.service" ||
    fail "systemd-analyze verify --user quillon-notify.service"
  MANPATH="$prefix/share/man" \
    systemd-analyze verify "$prefix/lib/systemd/system/quillon-bbsd.service" ||
    fail "systemd-analyze verify quillon-bbsd.service"
fi
echo "package ok: $(basename "$deb")"
