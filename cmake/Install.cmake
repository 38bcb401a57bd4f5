# `cmake --install` puts the plug-ins and programs where Linux hosts and
# shells look for them. The prefix chooses the layout, at install time:
#
#   --prefix ~/.local   per user: ~/.vst3, ~/.lv2 and ~/.local/bin, the
#                       folders hosts search for a user's own plug-ins
#   any other prefix    system-wide: PREFIX/lib/vst3, PREFIX/lib/lv2 and
#                       PREFIX/bin (hosts search /usr/lib and /usr/local/lib)
#
# Destinations stay relative to the prefix, so DESTDIR and CPack's staging
# work with both. `cmake --install --strip` (and the Debian package) strips
# the programs and plug-ins of their symbol tables.

set(QV_STANDALONE_PROGRAM "${QV_ARTEFACTS_DIR}/Standalone/${QV_PRODUCT_NAME}")
# Shells want a program name without spaces.
set(QV_STANDALONE_INSTALL_NAME "quorvel-ambrel")
set(QV_DOC_INSTALL_DIR "share/doc/${QV_STANDALONE_INSTALL_NAME}")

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

# Bundles are data to their hosts: the plug-ins' shared objects are loaded,
# never run, so like shared libraries they are installed without execute
# permission, and whatever the build's umask gave the files, they install
# as Debian wants (0644, folders 0755).
set(QV_BUNDLE_PERMISSIONS
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The binaries inside the bundles, relative to the bundle folders' parents,
# for the strip step below.
set(QV_BUNDLE_BINARIES)
foreach(plugin IN LISTS QV_PLUGIN_TARGETS)
    get_target_property(vst3_bundle ${plugin} QV_VST3_BUNDLE)
    get_target_property(lv2_bundle ${plugin} QV_LV2_BUNDLE)
    get_target_property(plugin_name ${plugin} QV_NAME)
    install(DIRECTORY "${vst3_bundle}" DESTINATION "\${QV_VST3_INSTALL_DIR}" ${QV_BUNDLE_PERMISSIONS})
    install(DIRECTORY "${lv2_bundle}" DESTINATION "\${QV_LV2_INSTALL_DIR}" ${QV_BUNDLE_PERMISSIONS})
    list(APPEND QV_BUNDLE_BINARIES
        "VST3|${plugin_name}.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux/${plugin_name}.so"
        "LV2|${plugin_name}.lv2/lib${plugin_name}.so")
endforeach()
install(PROGRAMS "${QV_STANDALONE_PROGRAM}" DESTINATION bin RENAME "${QV_STANDALONE_INSTALL_NAME}")
install(TARGETS ambrel RUNTIME DESTINATION bin)

# install(TARGETS) strips ambrel's symbols but keeps the compiler's notes;
# the bundles and the renamed Standalone are copied as files. With
# --strip, all of them are stripped here as Debian strips its packages;
# shared objects keep their dynamic symbols (the hosts' entry points).
install(CODE "set(QV_BUNDLE_BINARIES \"${QV_BUNDLE_BINARIES}\")
    set(QV_STANDALONE_INSTALL_NAME \"${QV_STANDALONE_INSTALL_NAME}\")
    set(QV_STRIP \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(qv_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        set(qv_stripped "${qv_root}/bin/${QV_STANDALONE_INSTALL_NAME}" "${qv_root}/bin/ambrel")
        foreach(entry IN LISTS QV_BUNDLE_BINARIES)
            string(REPLACE "|" ";" entry "${entry}")
            list(GET entry 0 kind)
            list(GET entry 1 path)
            list(APPEND qv_stripped "${qv_root}/${QV_${kind}_INSTALL_DIR}/${path}")
        endforeach()
        foreach(binary IN LISTS qv_stripped)
            execute_process(COMMAND "${QV_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${binary}"
                RESULT_VARIABLE qv_strip_result)
            if(NOT qv_strip_result EQUAL 0)
                message(FATAL_ERROR "could not strip ${binary}")
            endif()
        endforeach()
    endif()
]])

install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${QV_DOC_INSTALL_DIR}")
