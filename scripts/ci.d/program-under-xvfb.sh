#!/usr/bin/env bash
# Starts the real program on a virtual X display and sends its window the close request that a
# window manager sends for the close button, Alt+F4, Close in the window menu or on the taskbar
# (Xvfb runs no window manager, so x11_window_tool sends it). The program must end at once,
# asking nothing, with exit code 0. On the way a picture of the window is saved for reviewers
# as build/screenshots/program.png (not committed). Every step is bounded in time.
set -uo pipefail
cd "$(dirname "$0")/../.."

build=${VELMORA_BUILD_DIR:-build}
program=$build/src/app/velmora
tool=$build/tests/app/x11_window_tool
output=$build/screenshots/program.png

if ! timeout -k 10 900 cmake --build "$build" --target velmora x11_window_tool >/dev/null; then
  echo "program under Xvfb: the program or the window tool could not be built"
  exit 1
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "program under Xvfb: xvfb-run is missing (Debian package xvfb)"
  exit 1
fi

mkdir -p "$(dirname "$output")"
rm -f "$output"
# The real X platform, not the offscreen one that the tests use.
QT_QPA_PLATFORM=xcb timeout -k 5 120 \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
    program=$1 tool=$2 output=$3
    "$program" </dev/null &
    pid=$!
    end() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit "$1"; }
    if ! window=$("$tool" find "Velmora-------" 30000); then
      echo "program under Xvfb: the main window did not show"
      end 3
    fi
    sleep 1 # let it paint
    if "$tool" shot "$window" "$output"; then
      echo "program under Xvfb: picture $output"
    else
      echo "program under Xvfb: no picture taken"
    fi
    if ! "$tool" close "$window"; then
      echo "program under Xvfb: the close request could not be sent"
      end 4
    fi
    # Closing asks nothing: the program ends by itself within a few seconds.
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "program under Xvfb: still running 10 s after the close request"
      end 5
    fi
    wait "$pid"
  ' _ "$program" "$tool" "$output"
status=$?
if [ $status -eq 0 ]; then
  echo "program under Xvfb: closed with exit code 0"
else
  echo "program under Xvfb: FAILED (exit status $status)"
fi
exit $status
