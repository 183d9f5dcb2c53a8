#!/usr/bin/env bash
# The C++ sources follow the repository's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format check: clang-format is missing (Debian package clang-format)"
  exit 1
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format check: every source follows .clang-format"
