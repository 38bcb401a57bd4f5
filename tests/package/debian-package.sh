#!/usr/bin/env bash
# The Debian package: cpack builds it from this build, Debian's package
# checker lintian finds nothing to report, its control fields are right, it
# unpacks into a scratch root with the system-wide layout under /usr, dpkg
# installs it into a scratch root of its own, and apt finds every package it
# depends on (simulated, nothing installed on this machine).
source "$(dirname "$0")/common.sh"
command -v lintian >/dev/null || { echo "FAIL: lintian is missing (scripts/setup.sh installs it)" >&2; exit 1; }

(cd "$QV_BUILD_DIR" && "$CPACK_COMMAND" -G DEB -B "$scratch/cpack" > "$scratch/cpack.log" 2>&1) || { tail -n 30 "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; finish; }
deb="$(find "$scratch/cpack" -maxdepth 1 -name 'quorvel-ambrel_*.deb' | head -n 1)"
[ -n "$deb" ] || { fail "cpack made no quorvel-ambrel_*.deb"; finish; }

# No error and no warning (each explained if there is one). Its notes are
# shown but do not fail: they include guesses such as spelling in compiled
# code, where any byte sequence of a binary may read as a misspelt word. As
# root, lintian asks for --allow-root.
lintian_options=(--display-info --info)
[ "$(id -u)" -ne 0 ] || lintian_options+=(--allow-root)
if ! report="$(lintian "${lintian_options[@]}" "$deb" 2>&1)"; then
    fail "lintian failed to run on the package: $report"
elif grep -qE '^[EW]: ' <<<"$report"; then
    fail "lintian reports:"$'\n'"$report"
elif [ -n "$report" ]; then
    echo "lintian notes (not failures):"$'\n'"$(grep -E '^[IPX]: ' <<<"$report")"
fi

control () { dpkg-deb -f "$deb" "$1"; }
[[ "$(control Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is '$(control Maintainer)', not a name and an e-mail address"
[ "$(control Package)" = "quorvel-ambrel" ] || fail "Package is '$(control Package)'"
[ "$(control Version)" = "$QV_VERSION" ] || fail "Version is '$(control Version)', not $QV_VERSION"
[ "$(control Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(control Architecture)'"
[ "$(control Section)" = "sound" ] || fail "Section is '$(control Section)'"
depends="$(control Depends)"
for library in libc6 libstdc++6 libasound2 libfreetype6; do
    case "$depends" in *"$library"*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done

# Unpacked: the files alone.
dpkg-deb -x "$deb" "$scratch/root"
expect_bundles "$scratch/root/usr/lib/vst3" "$scratch/root/usr/lib/lv2"
expect_executable "$scratch/root/usr/bin/ambrel"
expect_executable "$scratch/root/usr/bin/quorvel-ambrel"
expect_runs_as_this_version "$scratch/root/usr/bin/ambrel"
expect_documents "$scratch/root/usr/share"
# Stripped of their symbol tables, as Debian ships binaries, and still
# working (the renderer ran above; the plug-ins keep their entry points).
for binary in "$scratch/root/usr/bin/ambrel" "$scratch/root/usr/bin/quorvel-ambrel"; do
    [ -z "$(nm "$binary" 2>/dev/null)" ] || fail "$binary keeps its symbol table"
done
for name in "${QV_PLUGIN_NAMES[@]}"; do
    # Read whole before searching: grep -q stopping early would fail the
    # pipeline under pipefail.
    entry_points="$(nm -D --defined-only "$scratch/root/usr/lib/lv2/$name.lv2/lib$name.so")"
    grep -q " lv2_descriptor$" <<<"$entry_points" || fail "the $name LV2 binary lost its lv2_descriptor entry point"
    entry_points="$(nm -D --defined-only "$scratch/root/usr/lib/vst3/$name.vst3/Contents/$(uname -m)-linux/$name.so")"
    grep -q " GetPluginFactory$" <<<"$entry_points" || fail "the $name VST3 binary lost its GetPluginFactory entry point"
done
stray="$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$stray" ] || fail "the package puts files outside /usr: $stray"

# Installed by dpkg into a root of its own, with its own database: the
# package is registered and lists the plug-ins. Dependencies live in the
# real system, which the scratch database does not know.
dpkg_root="$scratch/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
if dpkg --root="$dpkg_root" --force-not-root --force-depends --force-script-chrootless -i "$deb" > "$scratch/dpkg.log" 2>&1; then
    dpkg --root="$dpkg_root" -s quorvel-ambrel 2>/dev/null | grep -q '^Status: install ok installed' || fail "dpkg does not list quorvel-ambrel as installed"
    listed_files="$(dpkg --root="$dpkg_root" -L quorvel-ambrel)"
    for name in "${QV_PLUGIN_NAMES[@]}"; do
        grep -qF "/usr/lib/lv2/$name.lv2/manifest.ttl" <<<"$listed_files" || fail "dpkg -L lacks the $name LV2 manifest"
        grep -qF "/usr/lib/vst3/$name.vst3/Contents" <<<"$listed_files" || fail "dpkg -L lacks the $name VST3 bundle"
    done
    expect_runs_as_this_version "$dpkg_root/usr/bin/ambrel"
else
    cat "$scratch/dpkg.log" >&2
    fail "dpkg -i into a scratch root failed"
fi

# apt resolves the dependencies against this machine's package lists; -s
# only simulates, so nothing is installed or removed.
if command -v apt-get >/dev/null; then
    apt-get -s -q install "$deb" > "$scratch/apt.log" 2>&1 || { tail -n 20 "$scratch/apt.log" >&2; fail "apt-get cannot install the package: a dependency is missing"; }
fi

finish
