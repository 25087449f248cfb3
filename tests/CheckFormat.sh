#!/usr/bin/env bash
# Fails when a tracked C++ file is laid out otherwise than .clang-format says. Without clang-format,
# or outside a git checkout (a source archive), there is nothing to compare with: the check passes
# and says why.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is not installed: the layout was not checked"
    exit 0
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "not a git checkout: the layout was not checked"
    exit 0
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "every tracked C++ file follows .clang-format"
