#!/usr/bin/env bash
# Builds the fuzz targets with clang: the library with AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage instrumentation, and fuzz/play_fuzzer.cpp and fuzz/calls_fuzzer.cpp
# linked against it.
#   fuzz/build.sh [BUILD_DIR]      (default build-fuzz at the top of the tree)
# Environment: JOBS (default: number of CPUs) for the build.
# Prints the fuzzers' paths, one a line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-fuzz"}
jobs=${JOBS:-$(nproc)}

export CC=clang CXX=clang++
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPCORE_SANITIZE=asan \
  -DAPCORE_WERROR=ON -DAPCORE_BUILD_TESTS=OFF -DAPCORE_BUILD_TOOLS=OFF -DAPCORE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target apcore -j "$jobs" >/dev/null

warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wformat=2
          -Wold-style-cast -Wnull-dereference -Wundef -Werror)
pids=()
for target in play_fuzzer calls_fuzzer; do
  # shellcheck disable=SC2046
  clang++ -std=c++17 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all "${warnings[@]}" \
    -I "$root/include" $(pkg-config --cflags-only-I glib-2.0 | sed 's/-I/-isystem /g') \
    "$root/fuzz/$target.cpp" -o "$build/$target" -L "$build/src" -lapcore -Wl,-rpath,"$build/src" \
    $(pkg-config --libs glib-2.0) -ldl -pthread &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "$build/play_fuzzer"
echo "$build/calls_fuzzer"
