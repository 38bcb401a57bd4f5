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

artefacts="$build_dir/QuorvelAmbrel_artefacts/Release"
echo
echo "Plug-ins built:"
echo "  VST3:       $artefacts/VST3/Quorvel Ambrel.vst3"
echo "  LV2:        $artefacts/LV2/Quorvel Ambrel.lv2"
echo "  Standalone: $artefacts/Standalone/Quorvel Ambrel"
echo "  ambrel:     $build_dir/bin/ambrel"
