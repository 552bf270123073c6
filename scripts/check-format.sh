#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# under the repository's .clang-format, and lists those files with the
# command that formats them. Nothing is changed and nothing is installed: a
# missing clang-format is named with the command that installs it.
#
#     scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --check format

differ=()
while IFS= read -r -d '' file; do
  clang-format --style=file "$file" | cmp -s - "$file" || differ+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')

if ((${#differ[@]})); then
  echo "check-format: ${#differ[@]} file(s) differ from clang-format ($(clang-format --version)):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "format them with: clang-format -i ${differ[*]}" >&2
  exit 1
fi
echo "check-format: every C++ file is formatted"
