# Shared by the package tests: failure reporting, a scratch folder that goes
# when the test ends, the plug-in builds, and the checks of an installed tree.
set -euo pipefail
# shellcheck source=/dev/null
source "$QV_PLUGINS_FILE"

failures=0
fail () { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish () { if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi; echo "all checks passed"; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/qv-package-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

expect_file () { [ -f "$1" ] || fail "missing file $1"; }
expect_executable () { [ -x "$1" ] && [ -f "$1" ] || fail "missing or not executable: $1"; }
expect_absent () { [ ! -e "$1" ] || fail "should not exist: $1"; }

# The plug-in bundles of every build as hosts load them: the VST3 module in
# its architecture folder, the LV2 binary beside its Turtle files, metadata
# included. $1 = the VST3 folder, $2 = the LV2 folder.
expect_bundles () {
    local index name vst3 lv2
    for index in "${!QV_PLUGIN_NAMES[@]}"; do
        name="${QV_PLUGIN_NAMES[$index]}"
        vst3="$1/$name.vst3" lv2="$2/$name.lv2"
        expect_file "$vst3/Contents/$(uname -m)-linux/$name.so"
        for ttl in manifest.ttl dsp.ttl ui.ttl metadata.ttl; do expect_file "$lv2/$ttl"; done
        expect_file "$lv2/lib$name.so"
        if [ -f "$lv2/manifest.ttl" ]; then
            grep -q "<${QV_PLUGIN_URIS[$index]}>" "$lv2/manifest.ttl" || fail "$lv2/manifest.ttl does not name ${QV_PLUGIN_URIS[$index]}"
        fi
    done
}

# The manual pages of the programs on the PATH, and the Debian changelog and
# copyright file. $1 = the share folder.
expect_documents () {
    local program
    for program in ambrel quorvel-ambrel; do
        expect_file "$1/man/man1/$program.1.gz"
        if [ -f "$1/man/man1/$program.1.gz" ]; then
            zcat "$1/man/man1/$program.1.gz" | grep -q "^\.SH NAME" || fail "$program.1.gz has no NAME section"
        fi
    done
    expect_file "$1/doc/quorvel-ambrel/changelog.gz"
    expect_file "$1/doc/quorvel-ambrel/copyright"
}

# The installed renderer runs and is this build's version. $1 = the program.
expect_runs_as_this_version () {
    local output
    if ! output="$("$1" --version 2>&1)"; then fail "$1 --version failed: $output"; return; fi
    case "$output" in *"ambrel $QV_VERSION "*) ;; *) fail "$1 --version printed '$output', not version $QV_VERSION" ;; esac
}
