#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format and that every shell script
# is clean under shellcheck; names each file that does not, and fails then.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r file; do
    if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "not formatted as .clang-format says: $file (clang-format -i $file)" >&2
        status=1
    fi
done < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
if ! shellcheck -x "${scripts[@]}"; then
    status=1
fi
[ $status -eq 0 ] && echo "Formatting and shell scripts are clean."
exit $status
