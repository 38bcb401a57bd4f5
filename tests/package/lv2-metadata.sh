#!/usr/bin/env bash
# The built LV2 bundle as hosts read it: Debian's lv2_validate finds no
# error in its Turtle files, and lilv (which most Linux hosts load LV2
# plug-ins with) sees a dynamics plug-in with its version, stereo port
# groups and a real author.
source "$(dirname "$0")/common.sh"

bundle="$QV_LV2_BUNDLE"
for tool in lv2_validate sord_validate lv2info sordi; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs lv2-dev, sordi and lilv-utils)" >&2; exit 1; }
done

validation="$(lv2_validate "$bundle"/*.ttl 2>&1)" || fail "lv2_validate exited with an error"
summary="$(printf '%s\n' "$validation" | tail -n 1)"
case "$summary" in
    "Found 0 errors among "*) ;;
    *) fail "lv2_validate: $summary"; printf '%s\n' "$validation" | grep -E -A3 '^(error|warning)' | head -40 >&2 ;;
esac
if printf '%s\n' "$validation" | grep -q '^warning'; then fail "lv2_validate warns"; fi

# Only this bundle and the system's LV2 vocabulary bundles are searched.
mkdir -p "$scratch/lv2"
cp -r "$bundle" "$scratch/lv2/"
info="$(LV2_PATH="$scratch/lv2:/usr/lib/lv2" lv2info "$QV_LV2_URI" 2>/dev/null)" || fail "lv2info cannot load $QV_LV2_URI"
field () { printf '%s\n' "$info" | sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" | head -n 1; }
[ "$(field Name)" = "$QV_PRODUCT_NAME" ] || fail "lilv name is '$(field Name)'"
[ "$(field Class)" = "Dynamics Plugin" ] || fail "lilv class is '$(field Class)', not Dynamics Plugin"
[ "$(field Author)" = "Quorvel" ] || fail "lilv author is '$(field Author)'"
[ -z "$(field 'Author Email')" ] || fail "lilv shows an author e-mail '$(field 'Author Email')' nobody wrote"
[ "$(printf '%s\n' "$info" | grep -c 'Group:')" -eq 4 ] || fail "not all four audio ports belong to a port group"

# The merged statements of the bundle's files, as N-Triples.
triples="$scratch/triples.nt"
: > "$triples"
for ttl in "$bundle"/*.ttl; do sordi -o ntriples "$ttl" "file://$ttl" >> "$triples" 2>/dev/null || fail "sordi cannot parse $ttl"; done
has () { grep -qF "$1" "$triples" || fail "missing statement: $1"; }
type="<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>"
has "<$QV_LV2_URI> $type <http://lv2plug.in/ns/lv2core#DynamicsPlugin>"
for group in input_group_1 output_group_1; do
    has "<$QV_LV2_URI:$group> $type <http://lv2plug.in/ns/ext/port-groups#StereoGroup>"
done
has "<http://usefulinc.com/ns/doap#revision> \"$QV_VERSION\""
has "<http://usefulinc.com/ns/doap#shortdesc>"

finish
