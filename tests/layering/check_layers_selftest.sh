#!/usr/bin/env bash
# check_layers.sh against small trees: a clean one must pass, and each tree
# with one broken rule must fail naming that rule. A checker whose pattern
# quietly matches nothing would otherwise pass every real tree too.
#   check_layers_selftest.sh CHECK_SCRIPT
set -u
check="${1:?check_layers.sh}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree that keeps every rule, with what a rule must not mistake for a break:
# a comment naming the other side's target, flat and system includes.
clean_tree() { # DIR
    local t="$1"
    mkdir -p "$t/src/core" "$t/src/server" "$t/src/engine" "$t/platform/bbsd" "$t/platform/wcsrv" \
        "$t/common" "$t/qt/QtWidgets"
    echo 'add_library(quillon_core STATIC Clock.cpp)' >"$t/src/core/CMakeLists.txt"
    echo 'add_library(quillon_server STATIC Link.cpp)' >"$t/src/server/CMakeLists.txt"
    printf '%s\n' '#include "core/Clock.h"' '#include "ServerRecords.h"' '#include <QString>' \
        >"$t/src/engine/Scan.cpp"
    printf '%s\n' '# never quillon_core: the records come from common/' \
        'add_library(quillon_bbs STATIC Store.cpp)' \
        'target_link_libraries(quillon_bbs PUBLIC quillon_common)' \
        'target_include_directories(quillon_bbs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})' \
        >"$t/platform/bbsd/CMakeLists.txt"
    printf '%s\n' '#include "Store.h"' '#include "ServerRecords.h"' '#include <openssl/evp.h>' \
        >"$t/platform/bbsd/Store.cpp"
    echo 'add_library(wcsrv SHARED wcsrv.cpp)' >"$t/platform/wcsrv/CMakeLists.txt"
    touch "$t/qt/QtWidgets/QSpinBox"
}

# rule the check must name | file (added to, or made) | its line
cases=(
    'widget include below the windows layer|src/engine/Scan.cpp|#include <QWidget>'
    'widget include below the windows layer|src/server/Link.cpp|#include <QtWidgets/QLabel>'
    'widget include below the windows layer|src/core/Clock.cpp|#include <QSpinBox>'
    'widget include below the windows layer|common/LineText.cpp|#include <QApplication>'
    'widget module linked below the windows layer|src/core/CMakeLists.txt|target_link_libraries(quillon_core PRIVATE Qt6::Widgets)'
    'src/ includes platform/|src/engine/Scan.cpp|#include "platform/wcsrv/wcsrv.h"'
    'src/ includes platform/|src/server/Link.cpp|#include "../../platform/bbsd/Store.h"'
    'src/ links or points into platform/|src/server/CMakeLists.txt|target_link_libraries(quillon_server PRIVATE wcsrv)'
    'src/ links or points into platform/|src/server/CMakeLists.txt|target_include_directories(quillon_server PRIVATE ${CMAKE_SOURCE_DIR}/platform/wcsrv)'
    'platform/ includes src/|platform/wcsrv/wcsrv.h|#include "server/ServerRecords.h"'
    'platform/ includes src/|platform/bbsd/Store.cpp|#include "core/LineText.h"'
    'platform/ includes src/|platform/bbsd/Store.cpp|#include "../../src/core/Clock.h"'
    'platform/ links or points into src/|platform/bbsd/CMakeLists.txt|target_link_libraries(quillon_bbs PUBLIC quillon_core)'
    'platform/ links or points into src/|platform/wcsrv/CMakeLists.txt|target_include_directories(wcsrv PUBLIC ${CMAKE_SOURCE_DIR}/src)'
    'platform/ links or points into src/|platform/wcsrv/CMakeLists.txt|target_include_directories(wcsrv PUBLIC ../../src/server)'
)

tree="$work/clean"
clean_tree "$tree"
if ! output=$("$check" "$tree" "$tree/qt/QtWidgets" 2>&1); then
    echo "FAIL: the clean tree is refused:"
    echo "$output"
    failures=$((failures + 1))
fi

n=0
for case in "${cases[@]}"; do
    IFS='|' read -r rule file line <<<"$case"
    n=$((n + 1))
    tree="$work/case$n"
    clean_tree "$tree"
    echo "$line" >>"$tree/$file"
    if output=$("$check" "$tree" "$tree/qt/QtWidgets" 2>&1); then
        echo "FAIL: passed with $file: $line"
        failures=$((failures + 1))
    elif ! grep -qxF "$rule:" <<<"$output" || ! grep -qF "$tree/$file:" <<<"$output"; then
        echo "FAIL: $file: $line was not reported as \"$rule\":"
        echo "$output"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] && echo "all ${#cases[@]} broken trees refused, the clean one passed"
exit $((failures > 0))
