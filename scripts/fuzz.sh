#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on everything) and runs each for a bounded time,
# seeded from fuzz/corpus/<target> and the kept crash inputs in
# fuzz/regressions/<target>. New corpus entries go to the build folder; a
# crash leaves its input in build-fuzz/artifacts and fails the run.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
jobs="${QV_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null

targets=(state)
cmake --build "$build_dir" --parallel "$jobs" --target "${targets[@]/#/qv_fuzz_}"

mkdir -p "$build_dir/artifacts"
for target in "${targets[@]}"; do
    corpus="$build_dir/corpus/$target"
    mkdir -p "$corpus"
    cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    cp -n "$root/fuzz/regressions/$target/"* "$corpus/" 2>/dev/null || true
    echo "fuzzing $target for ${seconds} s"
    log="$build_dir/artifacts/$target.log"
    if ! "$build_dir/fuzz/qv_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$target-" "$corpus" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "fuzz target $target failed; its input is in $build_dir/artifacts" >&2
        exit 1
    fi
    grep -E "^Done|stat::number_of_executed_units" "$log" || true
done
