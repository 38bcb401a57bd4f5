# A Debian package of everything `cmake --install` puts in place, made with
# `cpack -G DEB` in the build folder. It installs system-wide under /usr:
# /usr/lib/vst3, /usr/lib/lv2 and /usr/bin, where hosts and shells look.

set(CPACK_PACKAGE_NAME "quorvel-ambrel")
set(CPACK_PACKAGE_VENDOR "${QV_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QV_PRODUCT_DESCRIPTION}")
# The extended description as Debian shows it: lines of at most 80 columns,
# which the package generator indents by one space.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "An audio effect plug-in that holds programme loudness on a delivery target:"
    "an adaptive leveler, a look-ahead true-peak limiter and ITU-R BS.1770-4"
    "meters, with a binaural guard for the headphone fold-down of surround mixes."
    "VST3 and LV2 plug-ins for stereo, 5.1 and 7.1.4 buses (Quorvel Ambrel,"
    "Quorvel Ambrel 5.1 and Quorvel Ambrel 7.1.4), the standalone program"
    "quorvel-ambrel and the command-line renderer ambrel.")
set(CPACK_PACKAGE_CONTACT "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
# Outside the source tree's own folders, so a package never lands in git.
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed with CMAKE_INSTALL_DO_STRIP, so the programs and plug-ins ship
# without their symbol tables (see Install.cmake).
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvel.audio")
# Depends comes from the libraries the binaries link (dpkg-shlibdeps), so apt
# brings exactly what a fresh machine lacks. X11 and the other libraries the
# framework opens at run time are not linked and not required: a renderer on
# a server needs none of them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The editors open these with dlopen; hosts and desktops have them anyway.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")

include(CPack)
