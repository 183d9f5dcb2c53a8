#!/usr/bin/env bash
# Shows the main window on a virtual X display and saves a picture of it for reviewers, as
# build/screenshots/window.png (not committed). A picture that cannot be taken is reported and
# does not fail the run; every step is bounded in time.
set -uo pipefail
cd "$(dirname "$0")/../.."

build=${VELMORA_BUILD_DIR:-build}
program=$build/tests/mainwindow/show_window
output=$build/screenshots/window.png

if [ ! -x "$program" ]; then
  if ! timeout -k 10 900 cmake --build "$build" --target show_window; then
    echo "screenshot: the window program could not be built; no picture taken"
    exit 0
  fi
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "screenshot: xvfb-run is missing (Debian package xvfb); no picture taken"
  exit 0
fi

mkdir -p "$(dirname "$output")"
rm -f "$output"
# The real X platform, not the offscreen one that the tests use.
QT_QPA_PLATFORM=xcb timeout -k 5 60 \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$program" "$output" 1500 </dev/null
status=$?
if [ $status -eq 0 ] && [ -s "$output" ]; then
  echo "screenshot: $output"
else
  echo "screenshot: no picture taken (exit status $status)"
fi
exit 0
