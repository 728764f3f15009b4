#!/usr/bin/env bash
# Draws the include graph of app/'s layers, one arrow a line with the number of includes behind
# it, and fails on an arrow back up: a layer may include its own headers and those of the layers
# below it (window, then engine, then core), and the core no Qt header at all.
# With --files, the arrows are drawn between files.
set -euo pipefail
cd "$(dirname "$0")/../app"

layers=(core engine window)
rank() {
    local i
    for i in "${!layers[@]}"; do
        [ "${layers[$i]}" = "$1" ] && echo "$i" && return
    done
    echo ${#layers[@]} # main(), above every layer
}
layer_of() {
    case "$1" in
    */*) echo "${1%%/*}" ;;
    *) echo main ;;
    esac
}

edges=()
status=0
while IFS= read -r file; do
    from=$(layer_of "$file")
    while IFS= read -r header; do
        target=""
        for layer in "${layers[@]}"; do
            if [ -e "$layer/$header" ]; then
                target="$layer/$header"
                break
            fi
        done
        [ -n "$target" ] || continue
        to=$(layer_of "$target")
        if [ "${1:-}" = --files ]; then
            edges+=("$file -> $target")
        else
            [ "$from" = "$to" ] || edges+=("$from -> $to")
        fi
        if [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
            echo "arrow back up: $file includes $target" >&2
            status=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    if [ "$from" = core ] && grep -q '^#include <Q' "$file"; then
        echo "Qt in the core: $file" >&2
        status=1
    fi
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)

printf '%s\n' "${edges[@]}" | sort | uniq -c | awk '{ printf "%s %s %s (%d)\n", $2, $3, $4, $1 }'
[ $status -eq 0 ] && echo "No arrow runs back up."
exit $status
