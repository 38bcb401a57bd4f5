#!/usr/bin/env bash
# The sanitizer runs of the test suite, each in its own build folder with
# clang, building only the targets it runs:
#   ThreadSanitizer: the processor concurrency test (audio thread against
#     message thread) and the renderer's threaded tests (pipeline, batch,
#     pipes);
#   AddressSanitizer + UndefinedBehaviorSanitizer: the engine, processor,
#     reliability and renderer tests, and the fuzz targets, which
#     scripts/fuzz.sh then runs for a bounded time.
# Needs DISPLAY (scripts/test.sh provides one).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${QV_BUILD_DIR:-$root/build}"
tsan_dir="${QV_TSAN_BUILD_DIR:-$build_root-tsan}"
asan_dir="${QV_ASAN_BUILD_DIR:-$build_root-asan}"
jobs="${QV_JOBS:-$(nproc)}"

configure() {
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${@:2}" >/dev/null
}

echo "== ThreadSanitizer"
configure "$tsan_dir" -DQV_SANITIZE=thread
cmake --build "$tsan_dir" --parallel "$jobs" --target qv_reliability_tests qv_ambrel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan_dir/tests/reliability/qv_reliability_tests" --gtest_filter='ProcessorConcurrency.*' --gtest_repeat=3
# The renderer's threads: the block pipeline's reader, processor and writer,
# a batch's renders side by side, and both through pipes (the command-line
# tests run the ThreadSanitizer build of ambrel, which fails them on a race).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan_dir/tests/tools/qv_ambrel_tests" --gtest_filter='*BlockPipeline*:AmbrelBatch.*:AmbrelDeliveryBatch.*:Pipes/*:AmbrelPipe.*'

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure "$asan_dir" -DQV_SANITIZE=address,undefined -DQV_BUILD_FUZZERS=ON
cmake --build "$asan_dir" --parallel "$jobs" --target \
    qvam_engine_tests qv_processor_tests qv_reliability_tests qv_ambrel_tests qv_fuzzers
export ASAN_OPTIONS="detect_leaks=1 strict_string_checks=1 detect_stack_use_after_return=1"
# Leaks inside system libraries, each explained in the file.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
# Only the built targets' tests exist here. The longest renders (20 s
# programmes end to end, the ten-minute streaming renders from a file and
# through pipes, the delivery table's
# 24 deliveries) stay in the Release run: under the sanitizer they cost
# minutes and reach no code path that the shorter renders (the delivery's
# refusals, alignment and batch among them) miss.
ctest --test-dir "$asan_dir" --output-on-failure --parallel "$jobs" \
    --exclude-regex '_NOT_BUILT$|^Programmes/EndToEndLoudness|^Programmes/AmbrelDelivery\.|^AmbrelStreaming/AmbrelStreamingMemoryTest\.|^package\.'

bash "$root/scripts/fuzz.sh" "$asan_dir/fuzz" "${QV_FUZZ_SECONDS:-45}"
