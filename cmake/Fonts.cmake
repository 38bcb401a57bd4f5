# The editor's four typefaces, compiled into the plug-in as binary resources
# so that it draws the same on every host machine, with or without these
# fonts installed. The subsets in resources/fonts/ are committed; run
# scripts/make-fonts.sh to regenerate them after adding interface texts.
juce_add_binary_data(QvFontData
    HEADER_NAME QvFontData.h
    NAMESPACE QvFontData
    SOURCES
        "${PROJECT_SOURCE_DIR}/resources/fonts/NotoSansJP-Regular.ttf"
        "${PROJECT_SOURCE_DIR}/resources/fonts/NotoSansJP-Bold.ttf"
        "${PROJECT_SOURCE_DIR}/resources/fonts/SpaceGrotesk-Medium.ttf"
        "${PROJECT_SOURCE_DIR}/resources/fonts/SpaceGrotesk-Bold.ttf")

# The plug-in core ends up inside shared-object plug-in bundles.
set_target_properties(QvFontData PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Public so that code linking the plug-in's core (its tests) can read the
# resource table the font provider loads from.
target_link_libraries(qv_plugin_core PUBLIC QvFontData)
