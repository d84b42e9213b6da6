#!/usr/bin/env bash
# The layers point one way. Link boundaries alone do not catch a stray include,
# nor an include directory that quietly reaches across, so every rule reads the
# sources and the CMake files themselves.
#   check_layers.sh SOURCE_DIR [QT_HEADER_DIR...]
# Each QT_HEADER_DIR (QtWidgets, QtGui) lists headers the widget-free layers may
# not include. A rule is one function below that calls `broken` with what it
# found; a new rule is a new function and one line at the end.
set -u
root="${1:?source directory}"
shift
status=0

widget_free=(common src/core src/server src/mail src/store src/engine)
forbidden=$(mktemp)
trap 'rm -f "$forbidden"' EXIT

broken() { # WHAT HITS
    [ -n "$2" ] || return 0
    echo "$1:"
    echo "$2"
    status=1
}

# file:line:header for every include under the directories given.
includes_in() {
    local dir
    for dir in "$@"; do
        [ -d "$root/$dir" ] || continue
        grep -rnoE '#\s*include\s*[<"][^>"]+' "$root/$dir" | sed -E 's/#\s*include\s*[<"]//'
    done
}

# The includes whose header path, after any leading ../, starts with one of the
# folders given.
includes_into() { # FROM_DIR FOLDER...
    local from="$1"
    shift
    includes_in "$from" | awk -v folders="$*" '
        BEGIN { n = split(folders, list, " "); for (i = 1; i <= n; i++) into[list[i]] = 1 }
        {
            header = $0; sub(/^[^:]*:[^:]*:/, "", header)
            while (header ~ /^\.\.\//) header = substr(header, 4)
            split(header, part, "/")
            if (part[2] != "" && into[part[1]]) print
        }'
}

# Every CMakeLists.txt under DIR, comments dropped, as file:line:text.
cmake_lines() { # DIR
    [ -d "$root/$1" ] || return 0
    grep -rn '' "$root/$1" --include=CMakeLists.txt --include='*.cmake' |
        sed -E 's/#.*$//' | grep -vE '^([^:]*:){2}\s*$' || true
}

# The targets DIR's CMake files define.
targets_of() { # DIR
    cmake_lines "$1" | grep -oE 'add_(library|executable)\(\s*[A-Za-z0-9_.+-]+' |
        sed -E 's/.*\(\s*//' | sort -u
}

# FROM's CMake files may neither name a target defined under TO nor point an
# include or link directory into TO.
cmake_reaching_into() { # FROM TO
    local from="$1" to="$2" targets
    targets=$(targets_of "$to" | paste -sd'|')
    cmake_lines "$from" | awk -v targets="$targets" -v to="$to" '
        BEGIN { n = split(targets, list, "|"); for (i = 1; i <= n; i++) target[list[i]] = 1 }
        {
            text = $0; sub(/^[^:]*:[^:]*:/, "", text)
            if (text ~ ("(_DIR[}]|[.][.])/" to "([/ )\"]|$)")) { print; next }
            m = split(text, word, /[^A-Za-z0-9_.+-]+/)
            for (i = 1; i <= m; i++) if (target[word[i]]) { print; next }
        }'
}

rule_widget_free_layers() {
    local dir
    {
        printf '%s\n' QtWidgets QtGui QWidget QApplication QMessageBox QDialog QMainWindow QLabel QPushButton
        for dir in "$@"; do
            [ -d "$dir" ] && ls "$dir"
        done
    } | grep -E '^Q[A-Za-z0-9]+$' | sort -u >"$forbidden"
    for dir in "${widget_free[@]}"; do
        # A header is forbidden by its module folder ("QtWidgets/QLabel") or by
        # its own name ("QLabel").
        broken "widget include below the windows layer" "$(includes_in "$dir" |
            awk -v list="$forbidden" '
                BEGIN { while ((getline name < list) > 0) bad[name] = 1 }
                {
                    header = $0; sub(/^[^:]*:[^:]*:/, "", header)
                    n = split(header, part, "/")
                    if (bad[part[1]] || bad[part[n]]) print
                }')"
        broken "widget module linked below the windows layer" \
            "$(cmake_lines "$dir" | grep -E 'Qt6?::(Widgets|Gui)\b' || true)"
    done
}

rule_src_and_platform_apart() {
    local src_folders
    src_folders="src $(cd "$root/src" 2>/dev/null && ls -d -- */ | tr -d /)"
    broken "src/ includes platform/" "$(includes_into src platform)"
    broken "src/ links or points into platform/" "$(cmake_reaching_into src platform)"
    # shellcheck disable=SC2086 # one folder per word
    broken "platform/ includes src/" "$(includes_into platform $src_folders)"
    broken "platform/ links or points into src/" "$(cmake_reaching_into platform src)"
}

# The layers below the engine return results; only the engine reports to a
# window. None of them includes the window interface or names it (a forward
# declaration is the same reach upwards); core only holds its header.
rule_no_window_interface_below_engine() {
    local dir
    for dir in src/server src/mail src/store src/core; do
        [ -d "$root/$dir" ] || continue
        broken "the window interface below the engine" "$(grep -rnE \
            '#\s*include\s*[<"]([^">]*/)?MainWindowInterface\.h|\bMainWindowInterface\b' \
            "$root/$dir" | grep -v "^$root/src/core/MainWindowInterface\.h:" || true)"
    done
}

rule_widget_free_layers "$@"
rule_src_and_platform_apart
rule_no_window_interface_below_engine
exit $status
