# Shared by the package tests: failure reporting, a scratch folder that goes
# when the test ends, and the checks of an installed tree.
set -euo pipefail

failures=0
fail () { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish () { if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi; echo "all checks passed"; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/qv-package-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

expect_file () { [ -f "$1" ] || fail "missing file $1"; }
expect_executable () { [ -x "$1" ] && [ -f "$1" ] || fail "missing or not executable: $1"; }
expect_absent () { [ ! -e "$1" ] || fail "should not exist: $1"; }

# The plug-in bundles as hosts load them: the VST3 module in its
# architecture folder, the LV2 binary beside its Turtle files, metadata
# included. $1 = the VST3 folder, $2 = the LV2 folder.
expect_bundles () {
    local vst3="$1/$QV_PRODUCT_NAME.vst3" lv2="$2/$QV_PRODUCT_NAME.lv2"
    expect_file "$vst3/Contents/$(uname -m)-linux/$QV_PRODUCT_NAME.so"
    for ttl in manifest.ttl dsp.ttl ui.ttl metadata.ttl; do expect_file "$lv2/$ttl"; done
    expect_file "$lv2/lib$QV_PRODUCT_NAME.so"
    if [ -f "$lv2/manifest.ttl" ]; then
        grep -q "<$QV_LV2_URI>" "$lv2/manifest.ttl" || fail "$lv2/manifest.ttl does not name $QV_LV2_URI"
    fi
}

# The installed renderer runs and is this build's version. $1 = the program.
expect_runs_as_this_version () {
    local output
    if ! output="$("$1" --version 2>&1)"; then fail "$1 --version failed: $output"; return; fi
    case "$output" in *"ambrel $QV_VERSION "*) ;; *) fail "$1 --version printed '$output', not version $QV_VERSION" ;; esac
}
