#!/usr/bin/env bash
# The main job from a fresh machine: packages, build, then show what was built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${QV_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

artefacts="$build_dir/QuorvelAmbrel_artefacts/Release"
echo
echo "Built:"
echo "  VST3:       $artefacts/VST3/Quorvel Ambrel.vst3"
echo "  LV2:        $artefacts/LV2/Quorvel Ambrel.lv2"
echo "  Standalone: $artefacts/Standalone/Quorvel Ambrel"
echo
echo "Install for this user:"
echo "  mkdir -p ~/.vst3 ~/.lv2"
echo "  cp -r \"$artefacts/VST3/Quorvel Ambrel.vst3\" ~/.vst3/"
echo "  cp -r \"$artefacts/LV2/Quorvel Ambrel.lv2\" ~/.lv2/"
