#!/usr/bin/env bash
# `cmake --install` into scratch prefixes: the system-wide layout under a
# prefix and through DESTDIR, and the per-user layout (prefix ~/.local with
# a scratch HOME).
source "$(dirname "$0")/common.sh"

check_system_layout () {
    local root="$1"
    expect_bundles "$root/lib/vst3" "$root/lib/lv2"
    expect_executable "$root/bin/ambrel"
    expect_executable "$root/bin/quorvel-ambrel"
    expect_file "$root/share/doc/quorvel-ambrel/README.md"
    expect_documents "$root/share"
    expect_runs_as_this_version "$root/bin/ambrel"
}

# System-wide under a prefix.
"$CMAKE_COMMAND" --install "$QV_BUILD_DIR" --prefix "$scratch/prefix" > "$scratch/prefix.log" || { cat "$scratch/prefix.log"; fail "install under a prefix failed"; }
check_system_layout "$scratch/prefix"

# System-wide staged through DESTDIR, as packagers do: everything lands below
# DESTDIR, nothing outside it.
DESTDIR="$scratch/stage" "$CMAKE_COMMAND" --install "$QV_BUILD_DIR" --prefix /usr/local > "$scratch/stage.log" || { cat "$scratch/stage.log"; fail "install with DESTDIR failed"; }
check_system_layout "$scratch/stage/usr/local"
outside="$(find "$scratch/stage" -mindepth 1 -maxdepth 1 ! -name usr)"
[ -z "$outside" ] || fail "DESTDIR install wrote outside usr/: $outside"

# Per user: ~/.local as the prefix puts the plug-ins where hosts look for a
# user's own (~/.vst3, ~/.lv2) and the programs on the user's PATH.
home="$scratch/home"
mkdir -p "$home"
HOME="$home" "$CMAKE_COMMAND" --install "$QV_BUILD_DIR" --prefix "$home/.local" > "$scratch/user.log" || { cat "$scratch/user.log"; fail "per-user install failed"; }
expect_bundles "$home/.vst3" "$home/.lv2"
expect_executable "$home/.local/bin/ambrel"
expect_executable "$home/.local/bin/quorvel-ambrel"
expect_absent "$home/.local/lib/vst3"
expect_absent "$home/.local/lib/lv2"
expect_runs_as_this_version "$home/.local/bin/ambrel"

finish
