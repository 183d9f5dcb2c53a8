#!/usr/bin/env bash
# Builds the workbook fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each briefly, seeded with the committed
# workbook fixtures. A crash, a leak or a sanitizer report fails the run.
#   VELMORA_FUZZ_SECONDS  time per target (default 20)
#   VELMORA_FUZZ_BUILD    build folder (default build-fuzz)
#   VELMORA_FUZZ_TARGETS  targets to run, blank-separated (default fuzz_workbook_post; fuzz_workbook_open
#                         joins once the reader survives damaged files)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${VELMORA_FUZZ_SECONDS:-20}
build=${VELMORA_FUZZ_BUILD:-build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-workbook: clang++ is missing (Debian packages clang, libclang-rt-14-dev)" >&2
  exit 1
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DVELMORA_BENCH=OFF >/dev/null
read -r -a targets <<<"${VELMORA_FUZZ_TARGETS:-fuzz_workbook_post}"
cmake --build "$build" --target "${targets[@]}"

# Seeds: every committed workbook fixture. The working corpus stays in the build folder.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
find tests -name '*.xls' -exec cp {} "$seeds/" \;

status=0
for target in "${targets[@]}"; do
  program=$(find "$build/tests" -type f -name "$target" -perm -u+x | head -n 1)
  corpus="$build/fuzz-corpus/$target"
  log="$build/$target.log"
  mkdir -p "$corpus"
  echo "fuzz-workbook: $target for ${seconds}s"
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
      -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds" 2>"$log"; then
    echo "fuzz-workbook: $target found a fault; see $log and the crash-* file in $build" >&2
    tail -n 40 "$log" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  fi
done
exit $status
