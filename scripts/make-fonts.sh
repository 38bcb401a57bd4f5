#!/usr/bin/env bash
# Regenerates the four embedded font subsets in resources/fonts/ from the
# npm packages that ship Noto Sans JP and Space Grotesk as TrueType files.
# The build never runs this: the subsets are committed. Run it after adding
# interface texts to resources/fonts/subset-text.txt (one text per line),
# which lists every character beyond Latin that the interface shows.
#
# Needs npm and Debian's fonttools (apt-get install -y fonttools).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts_dir="$root/resources/fonts"
subset_text="$fonts_dir/subset-text.txt"

noto_package="@expo-google-fonts/noto-sans-jp"
grotesk_package="@expo-google-fonts/space-grotesk"

command -v pyftsubset >/dev/null || { echo "pyftsubset missing: apt-get install -y fonttools" >&2; exit 1; }
command -v npm >/dev/null || { echo "npm missing" >&2; exit 1; }

work_dir="$(mktemp -d)"
trap 'rm -rf "$work_dir"' EXIT

(cd "$work_dir" && npm pack --silent "$noto_package" "$grotesk_package" >/dev/null)
mkdir -p "$work_dir/noto" "$work_dir/grotesk"
tar xzf "$work_dir"/expo-google-fonts-noto-sans-jp-*.tgz -C "$work_dir/noto"
tar xzf "$work_dir"/expo-google-fonts-space-grotesk-*.tgz -C "$work_dir/grotesk"

# Latin the interface draws in both typefaces: printable ASCII, the Latin-1
# supplement, typographic punctuation (dashes, curly quotes, bullet,
# ellipsis, primes, guillemets), euro and trade mark, the OE ligatures and
# the common combining accents.
latin_unicodes="U+0020-007E,U+00A0-00FF,U+0152-0153,U+0300-0304,U+0306-0308,U+030A-030C,U+0327"
latin_unicodes+=",U+2010-2015,U+2018-201E,U+2020-2022,U+2026,U+2030,U+2032-2033,U+2039-203A,U+20AC,U+2122"
# Signs of the readouts and guide texts: delta, arrows, n-ary sum, minus,
# division slash, almost equal, less/greater or equal.
sign_unicodes="U+0394,U+2190-2193,U+2211,U+2212,U+2215,U+2248,U+2264-2265"

subset ()
{
    local source_font="$1" target_name="$2"
    shift 2
    # Every name ID stays so that the typeface reports its family and style
    # (IDs 16 and 17) as the full font does; pyftsubset's default layout
    # features keep kerning and the usual ligatures.
    pyftsubset "$source_font" \
        --output-file="$fonts_dir/$target_name" \
        --name-IDs='*' \
        --notdef-outline \
        "$@"
}

subset "$work_dir/noto/package/400Regular/NotoSansJP_400Regular.ttf" NotoSansJP-Regular.ttf \
    --unicodes="$latin_unicodes,$sign_unicodes" --text-file="$subset_text"
subset "$work_dir/noto/package/700Bold/NotoSansJP_700Bold.ttf" NotoSansJP-Bold.ttf \
    --unicodes="$latin_unicodes,$sign_unicodes" --text-file="$subset_text"
subset "$work_dir/grotesk/package/500Medium/SpaceGrotesk_500Medium.ttf" SpaceGrotesk-Medium.ttf \
    --unicodes="$latin_unicodes,$sign_unicodes"
subset "$work_dir/grotesk/package/700Bold/SpaceGrotesk_700Bold.ttf" SpaceGrotesk-Bold.ttf \
    --unicodes="$latin_unicodes,$sign_unicodes"

# Both families are under the SIL Open Font License 1.1; the licence file
# keeps each family's copyright notice with the licence text.
{
    cat "$work_dir/noto/package/LICENSE_FONT"
    printf '\n\n'
    cat "$work_dir/grotesk/package/LICENSE_FONT"
} | tr -d '\r' > "$fonts_dir/OFL.txt"

ls -l "$fonts_dir"/*.ttf
