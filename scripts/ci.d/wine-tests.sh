#!/usr/bin/env bash
# The Windows side: cross-builds the rooms that have one with mingw-w64, for i686 (the 32-bit
# program, stdcall COM methods) and x86_64, and runs the x86_64 test program under Wine on the
# system's own COM run time. Everything it makes stays in build-win32/ and build-win64/,
# the Wine prefix included; every Wine command has a time limit, so the step cannot hang.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)

win32=$root/build-win32
win64=$root/build-win64

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix "$wine" "$wineserver"; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine-tests: $tool is missing (packages mingw-w64 and wine64)" >&2
    exit 1
  fi
done

start=$(date +%s)

cross_build() { # build folder, toolchain
  mkdir -p "$1"
  cmake -S . -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$1/configure.log" 2>&1 ||
    { cat "$1/configure.log"; return 1; }
  cmake --build "$1" -j "$jobs"
}

echo "-- i686 (32-bit, stdcall) build"
cross_build "$win32" toolchain-mingw-i686.cmake
echo "-- x86_64 build"
cross_build "$win64" toolchain-mingw-x86_64.cmake

# Wine: a prefix of its own, silent, without a display, without the Mono and Gecko installers
# and without desktop menu entries.
export WINEPREFIX=$win64/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

stop_wine() {
  timeout 30 "$wineserver" -w 2>/dev/null || timeout 10 "$wineserver" -k 2>/dev/null || true
}
trap stop_wine EXIT

# A prefix whose set-up did not finish is made again from nothing.
ready=$WINEPREFIX/velmora-prefix-ready
if [ ! -f "$ready" ]; then
  echo "-- Wine prefix"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Complaints about the missing 32-bit side of Wine are expected here.
  timeout 300 "$wine" wineboot -i >"$win64/wineboot.log" 2>&1 ||
    { cat "$win64/wineboot.log"; exit 1; }
  # wineboot returns before the prefix's services have settled; a client that reaches the
  # running-object table too early waits and fails, so let the first session end first.
  timeout 120 "$wineserver" -w
  touch "$ready"
fi

status=0
run_tests() { # label, build folder, locale [, Wine loader]
  echo "-- Windows tests under Wine, $1"
  local log=$2/windows_test.$3.log
  if ! LC_ALL=$3 timeout 300 "${4:-$wine}" "$2/tests/windows/windows_test.exe" \
    --gtest_brief=1 --gtest_color=no >"$log" 2>&1; then
    status=1
  fi
  tr -d '\r' <"$log"
}
# Simplified Chinese, ANSI code page 936, as on the systems the program is made for; then an
# English user with code page 1252, so that nothing depends on one code page.
run_tests "Chinese (PRC), code page 936" "$win64" zh_CN.UTF-8
run_tests "English (US), code page 1252" "$win64" en_US.UTF-8

# The 32-bit test program needs the 32-bit side of Wine (Debian's wine32, architecture i386),
# which Debian's wine64 alone lacks; with it, the same prefix runs both.
wine32=$(command -v wine || true)
if [ -n "$wine32" ] && [ -f /usr/lib/i386-linux-gnu/wine/i386-windows/ntdll.dll ]; then
  run_tests "32-bit, Chinese (PRC), code page 936" "$win32" zh_CN.UTF-8 "$wine32"
else
  echo "-- 32-bit test program built and linked; not run: this Wine has no 32-bit side (wine32)"
fi

echo "-- Windows step took $(($(date +%s) - start)) s"
exit $status
