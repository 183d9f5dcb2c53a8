#!/usr/bin/env bash
# Builds the workbook fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each briefly, seeded with the committed
# workbook fixtures (fuzz_workbook_stream with what the reader's child sends for them). A crash,
# a leak or a sanitizer report in the target fails the run.
#
# fuzz_workbook_open reads through the worksheet reader, whose FreeXL runs in a child process:
# a fault there is contained (the reader answers that the workbook is damaged), and any report
# the child leaves is moved to contained/ and counted, not taken for a finding. Faults in the
# reader's own side of it, in the target's process, still fail the run; fuzz_workbook_stream
# fuzzes that side alone.
#   VELMORA_FUZZ_SECONDS  time per target (default 20)
#   VELMORA_FUZZ_BUILD    build folder (default build-fuzz)
#   VELMORA_FUZZ_TARGETS  targets to run, blank-separated (default fuzz_workbook_post
#                         fuzz_workbook_open fuzz_workbook_stream)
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
read -r -a targets <<<"${VELMORA_FUZZ_TARGETS:-fuzz_workbook_post fuzz_workbook_open fuzz_workbook_stream}"
build_targets=("${targets[@]}")
if [[ " ${targets[*]} " == *" fuzz_workbook_stream "* ]]; then
  build_targets+=(workbook_stream_seeds)
fi
cmake --build "$build" --target "${build_targets[@]}"

# Seeds: every committed workbook fixture. The working corpus stays in the build folder.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
find tests -name '*.xls' -exec cp {} "$seeds/" \;

program_of() {
  find "$build/tests" -type f -name "$1" -perm -u+x | head -n 1
}

status=0
for target in "${targets[@]}"; do
  program=$(program_of "$target")
  corpus="$build/fuzz-corpus/$target"
  log="$build/$target.log"
  artifacts="$build/artifacts/$target"
  contained="$build/contained/$target"
  target_seeds="$seeds"
  if [ "$target" = fuzz_workbook_stream ]; then
    target_seeds="$build/fuzz-seeds-stream"
    rm -rf "$target_seeds"
    mkdir -p "$target_seeds"
    "$(program_of workbook_stream_seeds)" "$target_seeds" "$seeds"/*.xls
  fi
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts" "$contained"
  echo "fuzz-workbook: $target for ${seconds}s"
  # The reader's child may be silent for 5 s before it is killed; a target that takes
  # longer than the timeout is stuck in its own process.
  if ! "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$target_seeds" 2>"$log"; then
    echo "fuzz-workbook: $target found a fault; see $log and the files in $artifacts" >&2
    tail -n 40 "$log" >&2
    status=1
  else
    # What children left behind (inputs, sanitizer reports) are faults of FreeXL that the
    # reader contained: the target's own would have failed the run.
    left=$(find "$artifacts" -type f | wc -l)
    if [ "$left" -gt 0 ]; then
      mv "$artifacts"/* "$contained/"
    fi
    reports=$(grep -cE '^==[0-9]+==ERROR: ' "$log" || true)
    # The target's own figures come last (a child that met a fault printed its own before).
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | tail -n 2 || true
    if [ "$reports" -gt 0 ] || [ "$left" -gt 0 ]; then
      echo "fuzz-workbook: $target: FreeXL failed inside the reader's child, contained:" \
        "$reports sanitizer report(s) in $log, $left input(s) kept in $contained"
    fi
  fi
done
exit $status
