#!/usr/bin/env bash
# Runs every fuzz target in a folder for a bounded time each, starting from
# its seed corpus in fuzz/corpus/<target>/ and its kept crash inputs in
# fuzz/regressions/<target>/ (copied, so the committed files stay as they
# are). A crash leaves its input in the artefact folder; keep it
# as a regression case in a normal test.
# Usage: fuzz.sh FUZZ_BINARY_FOLDER [SECONDS_PER_TARGET]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binaries="$1"
seconds="${2:-30}"
artefacts="$binaries/artefacts"
# Leaks inside system libraries, each explained in the file (scripts/
# sanitizers.sh sets the same).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-suppressions.txt print_suppressions=0}"
mkdir -p "$artefacts"

status=0
for target in "$binaries"/*Fuzz; do
    name="$(basename "$target")"
    corpus="$(mktemp -d)"
    # The seeds, and every crash input kept so far (fuzz/regressions), so a
    # fixed fault that comes back is found at once.
    for seeds in "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name"; do
        if [ -d "$seeds" ]; then
            cp "$seeds"/* "$corpus"/ 2>/dev/null || true
        fi
    done
    echo "== $name for $seconds s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -max_len=65536 -print_final_stats=1 -artifact_prefix="$artefacts/$name-" "$corpus" >"$artefacts/$name.log" 2>&1; then
        echo "$name failed; its input is in $artefacts (log: $artefacts/$name.log)" >&2
        tail -40 "$artefacts/$name.log" >&2
        status=1
    fi
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$artefacts/$name.log" || true
    rm -rf "$corpus"
done
exit "$status"
