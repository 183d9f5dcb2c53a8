#!/usr/bin/env bash
# Renders each of the program's boxes under a virtual X display into build/screenshots/, so that
# a reviewer can look at them. Needs the build from scripts/test.sh (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build}
render="$build/tests/app/boxes_render"
out="$build/screenshots"
if [ ! -x "$render" ]; then
  echo "render-boxes: $render is not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null; then
  echo "render-boxes: xvfb-run is missing (package xvfb)" >&2
  exit 1
fi
mkdir -p "$out"

# The tests run offscreen; the pictures need the real X11 platform. A box that never shows
# must not hang the run: the whole render has a time limit, and xvfb-run one for its server.
QT_QPA_PLATFORM=xcb timeout --kill-after=10 120 \
  xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$render" "$out"

for box in error-box plain-box confirm-box startup-failure-box runtime-error-box; do
  if [ ! -s "$out/$box.png" ]; then
    echo "render-boxes: $out/$box.png is missing" >&2
    exit 1
  fi
done
echo "render-boxes: pictures in $out"
