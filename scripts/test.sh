#!/usr/bin/env bash
# The whole test suite: an optimised build and its Debian package, installed
# into an empty folder and run from there, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the threaded
# suites, and a short libFuzzer run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# libKorviAX runs on the simulated desktop (KORVI_AX_SIM set, even empty)
# whatever display the machine has; the real desktop's tests unset it.
export KORVI_AX_SIM="${KORVI_AX_SIM:-}"
fuzz_seconds=${KORVI_FUZZ_SECONDS:-15}

configure_and_test() {
  local dir=$1; shift
  local ctest_args=$1; shift
  echo "=== $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The real desktop's tests run apart, below.
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$jobs" -LE desktop $ctest_args)
}

# libKorviAX's desktop tests: a headless X server (kept from resetting when a
# client leaves), a private session bus for the accessibility bus, and
# openbox as the window manager (active windows, focus, EWMH).
desktop_tests() {
  local dir=$1
  echo "=== $dir (desktop)"
  (cd "$dir" && env -u KORVI_AX_SIM -u WAYLAND_DISPLAY GDK_BACKEND=x11 LC_ALL=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- \
    sh -c 'openbox >/dev/null 2>&1 & sleep 0.5; ctest --output-on-failure -L desktop; rc=$?; kill $! 2>/dev/null; exit $rc')
}

configure_and_test build/release "" -DCMAKE_BUILD_TYPE=Release
desktop_tests build/release
echo "=== package"
bash scripts/package-test.sh build/release
configure_and_test build/asan "" -DCMAKE_BUILD_TYPE=Debug -DKORVI_SANITIZE=ON -DKORVI_BENCH=OFF
desktop_tests build/asan
configure_and_test build/tsan "-L threaded" -DCMAKE_BUILD_TYPE=Debug -DKORVI_TSAN=ON -DKORVI_BENCH=OFF

echo "=== build/fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKORVI_FUZZ=ON -DKORVI_SANITIZE=ON -DKORVI_TESTS=OFF -DKORVI_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
mapfile -t fuzzers < <(find build/fuzz/fuzz -type f -executable -name 'fuzz_*' | sort)
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "--- $name (${fuzz_seconds}s)"
  # shellcheck disable=SC2086
  "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 -timeout=10 \
    -print_final_stats=0 "$corpus" $seeds 2>build/fuzz/$name.log \
    || { tail -n 60 build/fuzz/$name.log; echo "fuzzer $name failed"; exit 1; }
done
echo "fuzzing: ${#fuzzers[@]} targets clean"
