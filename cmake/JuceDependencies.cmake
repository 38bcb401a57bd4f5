# JUCE comes from the system (Debian: juce-modules-source), never from the net.
find_package(JUCE CONFIG REQUIRED)

# Debian's JUCE is built without its bundled codecs, so whoever links
# juce_audio_formats must bring the system's FLAC and Ogg Vorbis libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QV_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
add_library(qv_codecs INTERFACE)
target_link_libraries(qv_codecs INTERFACE PkgConfig::QV_CODECS)
