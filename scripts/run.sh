#!/usr/bin/env bash
# Installs what is missing, builds the program in build/ and starts it. Its exit code is the
# program's: 0 after the window was closed; 217, with "Runtime error 217 at ..." on standard
# error, when no window system can be reached (no DISPLAY, say).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmora
exec build/src/app/velmora
