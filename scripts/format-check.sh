#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format and that every shell script
# is clean under shellcheck; names each file that does not, and fails then.
set -euo pipefail
cd "$(dirname "$0")/.."

# One major version of clang-format, Debian 12's: another lays some code out otherwise, and the
# check would then fail, or pass, on a tree it did not pass before.
clang_format=clang-format-14
if ! command -v "$clang_format" >/dev/null; then
    echo "$0: $clang_format is missing (scripts/install-deps.sh format installs it)" >&2
    exit 2
fi
major=$("$clang_format" --version | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p')
if [ "$major" != 14 ]; then
    echo "$0: $clang_format is major version ${major:-unknown}, and the check runs 14 only" >&2
    exit 2
fi

status=0
while IFS= read -r file; do
    if ! "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "not formatted as .clang-format says: $file ($clang_format -i $file)" >&2
        status=1
    fi
done < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
if ! shellcheck -x "${scripts[@]}"; then
    status=1
fi
scripts/layer-check.sh >/dev/null || status=1
[ $status -eq 0 ] && echo "Formatting and shell scripts are clean."
exit $status
