#!/usr/bin/env bash
# The main job from a fresh machine: packages, build, then the renderer's
# demo (a built-in programme rendered with the default preset, report
# printed). Arguments go to `ambrel demo`, e.g. --out DIR.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QV_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

"$build_dir/bin/ambrel" demo "$@"

echo
echo "Plug-ins built (stereo, 5.1 and 7.1.4 buses):"
for build in "QuorvelAmbrel:Quorvel Ambrel" "QuorvelAmbrel51:Quorvel Ambrel 5.1" "QuorvelAmbrel714:Quorvel Ambrel 7.1.4"; do
    artefacts="$build_dir/${build%%:*}_artefacts/Release"
    echo "  VST3:       $artefacts/VST3/${build#*:}.vst3"
    echo "  LV2:        $artefacts/LV2/${build#*:}.lv2"
done
echo "  Standalone: $build_dir/QuorvelAmbrel_artefacts/Release/Standalone/Quorvel Ambrel"
echo "  ambrel:     $build_dir/bin/ambrel"
