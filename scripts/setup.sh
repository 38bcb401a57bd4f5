#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need, only when
# something is missing: directly as root, through sudo otherwise.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev libgl-dev libgtk-3-dev
    libflac-dev libvorbis-dev libogg-dev libsndfile1-dev
    lv2-dev sordi lilv-utils
    libgtest-dev libbenchmark-dev libebur128-dev
    clang libclang-rt-14-dev
    xvfb xauth file locales
    help2man lintian
    ffmpeg
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    as_root=(false)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "${as_root[*]}" = false ]; then
        echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
        exit 1
    fi
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The saved state's numbers must read the same whatever the C library's
# numeric locale is; the test that proves it needs one locale with a decimal
# comma. Made once from the locales package's sources where we may.
available_locales="$(locale -a 2>/dev/null || true)"
case "$available_locales" in
    *de_DE.utf8*|*de_DE.UTF-8*) ;;
    *)
        if [ "${as_root[*]}" != false ] && [ -f /usr/share/i18n/locales/de_DE ]; then
            "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 \
                || echo "note: could not make the de_DE.UTF-8 locale; one locale test will be skipped" >&2
        fi
        ;;
esac
