# The plug-in: JUCE wraps one shared-code library (the target QuorvelAmbrel)
# into each format. Tests and the command-line renderer link that same
# library, so what they exercise is exactly what a host loads.

set(QV_FORMATS VST3 LV2 Standalone)
if(APPLE)
    # Audio Unit is the shipped format on macOS.
    list(APPEND QV_FORMATS AU)
endif()

juce_add_plugin(QuorvelAmbrel
    PRODUCT_NAME "${QV_PRODUCT_NAME}"
    COMPANY_NAME "${QV_COMPANY_NAME}"
    COMPANY_WEBSITE "https://quorvel.audio"
    DESCRIPTION "${QV_PRODUCT_DESCRIPTION}"
    BUNDLE_ID "audio.quorvel.ambrel"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE Qrvl
    PLUGIN_CODE Qamb
    FORMATS ${QV_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    LV2URI "${QV_LV2_URI}"
    VST3_CATEGORIES Fx Dynamics
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX Quorvel_AmbrelAU
    AU_SANDBOX_SAFE TRUE)
include(Fonts)

file(GLOB QV_PLUGIN_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/*.cpp")
file(GLOB QV_PARAMS_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/params/*.cpp")
file(GLOB QV_UI_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/ui/*.cpp")

target_sources(QuorvelAmbrel PRIVATE
    ${QV_PLUGIN_SOURCES}
    ${QV_PARAMS_SOURCES}
    ${QV_UI_SOURCES})

target_include_directories(QuorvelAmbrel PUBLIC "${PROJECT_SOURCE_DIR}/source")

target_compile_definitions(QuorvelAmbrel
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
        # Debian's JUCE 7.0.5 does not carry the LV2URI argument into the
        # binary; the wrapper reads this definition instead.
        JucePlugin_LV2URI="${QV_LV2_URI}")

# JUCE's modules are compiled once, into the shared-code library. Linking
# them PRIVATE keeps their sources from being compiled again into every
# target that links QuorvelAmbrel (tests, tools); those targets get the
# headers and module definitions below and the compiled code through the
# library itself.
target_link_libraries(QuorvelAmbrel
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
    PUBLIC
        qvam_engine
        qv_codecs)
target_include_directories(QuorvelAmbrel INTERFACE
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)

# Where the built bundles end up, for the README and the host tests.
set(QV_ARTEFACTS_DIR "${CMAKE_CURRENT_BINARY_DIR}/QuorvelAmbrel_artefacts/${CMAKE_BUILD_TYPE}")
set(QV_VST3_BUNDLE "${QV_ARTEFACTS_DIR}/VST3/${QV_PRODUCT_NAME}.vst3")
set(QV_LV2_BUNDLE "${QV_ARTEFACTS_DIR}/LV2/${QV_PRODUCT_NAME}.lv2")
