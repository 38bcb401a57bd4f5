#!/usr/bin/env bash
# The whole test suite from a fresh machine: packages, build, every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QV_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

# The framework's message thread and the hosted plug-ins want an X display;
# CI has none, so start a private one when needed.
if [ -z "${DISPLAY:-}" ]; then
    display=":$((90 + RANDOM % 400))"
    Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    export DISPLAY="$display"
    sleep 1
fi

ctest --test-dir "$build_dir" --output-on-failure --parallel "${QV_JOBS:-$(nproc)}"

# ThreadSanitizer, AddressSanitizer + UndefinedBehaviorSanitizer and the fuzz
# targets, each in a build folder of its own (QV_SKIP_SANITIZERS=1 skips them
# for a quick local run; CI always runs them).
if [ "${QV_SKIP_SANITIZERS:-0}" != "1" ]; then
    bash "$root/scripts/sanitizers.sh"
fi
