# `cmake --install` puts the plug-ins and programs where Linux hosts and
# shells look for them. The prefix chooses the layout, at install time:
#
#   --prefix ~/.local   per user: ~/.vst3, ~/.lv2 and ~/.local/bin, the
#                       folders hosts search for a user's own plug-ins
#   any other prefix    system-wide: PREFIX/lib/vst3, PREFIX/lib/lv2 and
#                       PREFIX/bin (hosts search /usr/lib and /usr/local/lib)
#
# Destinations stay relative to the prefix, so DESTDIR and CPack's staging
# work with both.

set(QV_STANDALONE_PROGRAM "${QV_ARTEFACTS_DIR}/Standalone/${QV_PRODUCT_NAME}")
# Shells want a program name without spaces.
set(QV_STANDALONE_INSTALL_NAME "quorvel-ambrel")

install(CODE [[
    string(REGEX REPLACE "/+$" "" qv_prefix "${CMAKE_INSTALL_PREFIX}")
    if(DEFINED ENV{HOME} AND qv_prefix STREQUAL "$ENV{HOME}/.local")
        set(QV_VST3_INSTALL_DIR "../.vst3")
        set(QV_LV2_INSTALL_DIR "../.lv2")
    else()
        set(QV_VST3_INSTALL_DIR "lib/vst3")
        set(QV_LV2_INSTALL_DIR "lib/lv2")
    endif()
]])

foreach(plugin IN LISTS QV_PLUGIN_TARGETS)
    get_target_property(vst3_bundle ${plugin} QV_VST3_BUNDLE)
    get_target_property(lv2_bundle ${plugin} QV_LV2_BUNDLE)
    install(DIRECTORY "${vst3_bundle}" DESTINATION "\${QV_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
    install(DIRECTORY "${lv2_bundle}" DESTINATION "\${QV_LV2_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
endforeach()
install(PROGRAMS "${QV_STANDALONE_PROGRAM}" DESTINATION bin RENAME "${QV_STANDALONE_INSTALL_NAME}")
install(TARGETS ambrel RUNTIME DESTINATION bin)

install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/${QV_STANDALONE_INSTALL_NAME})
