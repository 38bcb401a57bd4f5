#!/usr/bin/env bash
# The built LV2 bundles as hosts read them: Debian's lv2_validate finds no
# error in their Turtle files, and lilv (which most Linux hosts load LV2
# plug-ins with) sees a dynamics plug-in with its version, a real author,
# its audio ports named by channel in port groups, and a named preset.
source "$(dirname "$0")/common.sh"

for tool in lv2_validate sord_validate lv2info sordi; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs lv2-dev, sordi and lilv-utils)" >&2; exit 1; }
done

type="<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>"
port_groups="http://lv2plug.in/ns/ext/port-groups#"

for index in "${!QV_PLUGIN_NAMES[@]}"; do
    name="${QV_PLUGIN_NAMES[$index]}"
    uri="${QV_PLUGIN_URIS[$index]}"
    bundle="${QV_PLUGIN_LV2_BUNDLES[$index]}"
    channels="${QV_PLUGIN_CHANNELS[$index]}"
    group_class="${QV_PLUGIN_GROUP_CLASSES[$index]}"

    validation="$(lv2_validate "$bundle"/*.ttl 2>&1)" || fail "$name: lv2_validate exited with an error"
    summary="$(printf '%s\n' "$validation" | tail -n 1)"
    case "$summary" in
        "Found 0 errors among "*) ;;
        *) fail "$name: lv2_validate: $summary"; printf '%s\n' "$validation" | grep -E -A3 '^(error|warning)' | head -40 >&2 ;;
    esac
    if printf '%s\n' "$validation" | grep -q '^warning'; then fail "$name: lv2_validate warns"; fi

    # Only this bundle and the system's LV2 vocabulary bundles are searched.
    search="$scratch/lv2-$index"
    mkdir -p "$search"
    cp -r "$bundle" "$search/"
    info="$(LV2_PATH="$search:/usr/lib/lv2" lv2info "$uri" 2>/dev/null)" || fail "lv2info cannot load $uri"
    field () { printf '%s\n' "$info" | sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" | head -n 1; }
    [ "$(field Name)" = "$name" ] || fail "$name: lilv name is '$(field Name)'"
    [ "$(field Class)" = "Dynamics Plugin" ] || fail "$name: lilv class is '$(field Class)', not Dynamics Plugin"
    [ "$(field Author)" = "Quorvel" ] || fail "$name: lilv author is '$(field Author)'"
    [ -z "$(field 'Author Email')" ] || fail "$name: lilv shows an author e-mail '$(field 'Author Email')' nobody wrote"
    # The one preset, listed under its label (lilv prints the labels below
    # "Presets:"; an unlabelled preset shows as an empty line).
    presets="$(printf '%s\n' "$info" | sed -n '/^[[:space:]]*Presets:/,/^[[:space:]]*$/p')"
    grep -q "Current settings" <<<"$presets" || fail "$name: lilv lists no preset named 'Current settings': $presets"
    # Every audio port in a group and named by its channel, in and out.
    audio_ports=$((2 * channels))
    [ "$(grep -c 'Group:' <<<"$info")" -eq "$audio_ports" ] || fail "$name: not all $audio_ports audio ports belong to a port group"
    [ "$(grep -cE 'Name:[[:space:]]+[^[:space:]].* (In|Out)$' <<<"$info")" -eq "$audio_ports" ] || fail "$name: not all audio ports are named by channel"
    if grep -qE 'Name:[[:space:]]+Audio (In|Out) ' <<<"$info"; then fail "$name: a port keeps the framework's numbered name"; fi
    for port in "Left In" "Right Out"; do
        grep -qE "Name:[[:space:]]+$port$" <<<"$info" || fail "$name: no port named '$port'"
    done

    # The merged statements of the bundle's files, as N-Triples.
    triples="$scratch/triples-$index.nt"
    : > "$triples"
    for ttl in "$bundle"/*.ttl; do sordi -o ntriples "$ttl" "file://$ttl" >> "$triples" 2>/dev/null || fail "$name: sordi cannot parse $ttl"; done
    has () { grep -qF "$1" "$triples" || fail "$name: missing statement: $1"; }
    has "<$uri> $type <http://lv2plug.in/ns/lv2core#DynamicsPlugin>"
    if [ -n "$group_class" ]; then
        for group in input_group_1 output_group_1; do
            has "<$uri:$group> $type <$port_groups$group_class>"
        done
    fi
    has "<http://usefulinc.com/ns/doap#revision> \"$QV_VERSION\""
    has "<http://usefulinc.com/ns/doap#shortdesc>"
    # The LFE is designated as such on both sides.
    [ "$(grep -c "<http://lv2plug.in/ns/lv2core#designation> <${port_groups}lowFrequencyEffects>" "$triples")" -eq $((channels > 2 ? 2 : 0)) ] \
        || fail "$name: the LFE is not designated on both sides"
done

finish
