# The plug-ins: one processor built three times, for stereo, 5.1 and 7.1.4
# buses. Hosts that never negotiate a layout (every LV2 host, since LV2 ports
# are fixed; Ardour for VST3) keep the buses a plug-in offers by default, so a
# surround track needs a plug-in whose default is its own layout.
#
# JUCE bakes a plug-in's identity (name, codes, LV2 URI: the JucePlugin_*
# definitions) into the shared-code library of each juce_add_plugin, so the
# three builds cannot share one. They share everything else instead:
# qv_plugin_core holds the processor, the editor, the parameters, the UI and
# the framework's modules, compiled once. Each build's own shared code is one
# file, the factory, compiled with that build's name and default layout.
# Tests and the command-line renderer link qv_plugin_core, so what they
# exercise is exactly what every host loads.

include(JuceModuleUsage)

file(GLOB QV_PLUGIN_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/*.cpp")
file(GLOB QV_PARAMS_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/params/*.cpp")
file(GLOB QV_UI_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/ui/*.cpp")

add_library(qv_plugin_core STATIC
    ${QV_PLUGIN_SOURCES}
    ${QV_PARAMS_SOURCES}
    ${QV_UI_SOURCES})
# The core ends up inside the shared-object plug-in bundles.
set_target_properties(qv_plugin_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(qv_plugin_core PUBLIC "${PROJECT_SOURCE_DIR}/source")

# Module settings: public, since the framework's headers must read the same
# settings wherever they are included (the wrappers, the tests, the tools)
# as where the modules were compiled.
target_compile_definitions(qv_plugin_core
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        # Makes MessageManager::runDispatchLoopUntil available, which the
        # tests use to let timers and async updates fire; the plug-in itself
        # never runs a modal loop.
        JUCE_MODAL_LOOPS_PERMITTED=1
    PRIVATE
        # The modules name the accessibility tree and the JACK client after
        # the plug-in; the three builds share the family's name.
        JucePlugin_Name="${QV_PRODUCT_NAME}")

set(QV_JUCE_MODULES
    juce_audio_utils juce_audio_processors juce_audio_formats juce_audio_devices juce_audio_basics
    juce_dsp juce_gui_extra juce_gui_basics juce_graphics juce_data_structures juce_events juce_core)
# The modules are compiled here only: linked PRIVATE, their sources stay out
# of every target that links the core, which gets their headers, settings
# and libraries through qv_juce_module_usage instead.
foreach(module IN LISTS QV_JUCE_MODULES)
    target_link_libraries(qv_plugin_core PRIVATE juce::${module})
endforeach()
# Debian's JUCE draws images with the system's libpng and libjpeg, which its
# juce_add_* functions link into their own targets; a plain library links
# them itself.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(qv_plugin_core PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_link_libraries(qv_plugin_core
    PRIVATE
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
    PUBLIC
        qvam_engine
        qv_codecs)
qv_juce_module_usage(qv_plugin_core ${QV_JUCE_MODULES})

include(Fonts)

set(QV_FORMATS VST3 LV2 Standalone)
if(APPLE)
    # Audio Unit is the shipped format on macOS.
    list(APPEND QV_FORMATS AU)
endif()

# Every build, in the order the README, the install and the tests list them.
set(QV_PLUGIN_TARGETS)

# qv_add_plugin(target NAME ... CODE ... LV2_URI ... BUS_LAYOUT ... CHANNELS n
#               FORMATS ... VST3_CATEGORIES ...)
#   NAME        what hosts list, and the bundles' file names
#   CODE        the four-character plug-in code: with the manufacturer code
#               and the name it makes the VST3 class id
#   LV2_URI     the LV2 plug-in URI
#   BUS_LAYOUT  the juce::AudioChannelSet factory of the default buses
#               (stereo, create5point1, create7point1point4)
#   CHANNELS    that layout's channel count, for the tests
# The values a host keys saved projects to (code, class id, URI) must never
# change once released.
function(qv_add_plugin target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME;CODE;LV2_URI;BUS_LAYOUT;CHANNELS;BUNDLE_ID;AU_PREFIX"
        "FORMATS;VST3_CATEGORIES")
    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_NAME}"
        COMPANY_NAME "${QV_COMPANY_NAME}"
        COMPANY_WEBSITE "https://quorvel.audio"
        DESCRIPTION "${QV_PRODUCT_DESCRIPTION}"
        BUNDLE_ID "${ARG_BUNDLE_ID}"
        VERSION "${PROJECT_VERSION}"
        PLUGIN_MANUFACTURER_CODE Qrvl
        PLUGIN_CODE ${ARG_CODE}
        FORMATS ${ARG_FORMATS}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE
        LV2URI "${ARG_LV2_URI}"
        VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
        AU_MAIN_TYPE kAudioUnitType_Effect
        AU_EXPORT_PREFIX ${ARG_AU_PREFIX}
        AU_SANDBOX_SAFE TRUE)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/source/factory/PluginFactory.cpp")
    target_compile_definitions(${target}
        PUBLIC
            # Debian's JUCE 7.0.5 does not carry the LV2URI argument into the
            # binary; the wrapper reads this definition instead.
            JucePlugin_LV2URI="${ARG_LV2_URI}"
        PRIVATE
            QV_DEFAULT_BUS_LAYOUT=${ARG_BUS_LAYOUT})
    # Public: the format wrappers link this target and need the core's
    # headers and module settings as much as the factory does.
    target_link_libraries(${target} PUBLIC qv_plugin_core)

    set(artefacts "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/${CMAKE_BUILD_TYPE}")
    set_target_properties(${target} PROPERTIES
        QV_NAME "${ARG_NAME}"
        QV_LV2_URI "${ARG_LV2_URI}"
        QV_BUS_LAYOUT "${ARG_BUS_LAYOUT}"
        QV_CHANNELS "${ARG_CHANNELS}"
        QV_VST3_BUNDLE "${artefacts}/VST3/${ARG_NAME}.vst3"
        QV_LV2_BUNDLE "${artefacts}/LV2/${ARG_NAME}.lv2")
    set(QV_PLUGIN_TARGETS ${QV_PLUGIN_TARGETS} ${target} PARENT_SCOPE)
endfunction()

# The stereo build keeps the identity it was first released with, so saved
# projects still find it.
qv_add_plugin(QuorvelAmbrel
    NAME "${QV_PRODUCT_NAME}"
    CODE Qamb
    LV2_URI "${QV_LV2_URI}"
    BUS_LAYOUT stereo
    CHANNELS 2
    BUNDLE_ID "audio.quorvel.ambrel"
    AU_PREFIX Quorvel_AmbrelAU
    FORMATS ${QV_FORMATS}
    VST3_CATEGORIES Fx Dynamics)
# The surround builds: VST3 and LV2, the formats whose Linux hosts take the
# default layout. They accept the same other layouts as the stereo build.
qv_add_plugin(QuorvelAmbrel51
    NAME "${QV_PRODUCT_NAME} 5.1"
    CODE Qam5
    LV2_URI "${QV_LV2_URI}-5.1"
    BUS_LAYOUT create5point1
    CHANNELS 6
    BUNDLE_ID "audio.quorvel.ambrel51"
    AU_PREFIX Quorvel_Ambrel51AU
    FORMATS VST3 LV2
    VST3_CATEGORIES Fx Dynamics Surround)
qv_add_plugin(QuorvelAmbrel714
    NAME "${QV_PRODUCT_NAME} 7.1.4"
    CODE Qam7
    LV2_URI "${QV_LV2_URI}-7.1.4"
    BUS_LAYOUT create7point1point4
    CHANNELS 12
    BUNDLE_ID "audio.quorvel.ambrel714"
    AU_PREFIX Quorvel_Ambrel714AU
    FORMATS VST3 LV2
    VST3_CATEGORIES Fx Dynamics Surround)

# The Standalone program answers --help and --version on its own, before the
# framework opens a window, so its manual page is made from its own help.
target_sources(QuorvelAmbrel_Standalone PRIVATE "${PROJECT_SOURCE_DIR}/source/factory/StandaloneMain.cpp")
target_compile_definitions(QuorvelAmbrel_Standalone PRIVATE
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1
    QV_STANDALONE_VERSION="${PROJECT_VERSION}")

# The stereo build's bundles, for the tests that look at one build only.
get_target_property(QV_VST3_BUNDLE QuorvelAmbrel QV_VST3_BUNDLE)
get_target_property(QV_LV2_BUNDLE QuorvelAmbrel QV_LV2_BUNDLE)
set(QV_ARTEFACTS_DIR "${CMAKE_CURRENT_BINARY_DIR}/QuorvelAmbrel_artefacts/${CMAKE_BUILD_TYPE}")
