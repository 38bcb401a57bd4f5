# A JUCE module is an INTERFACE library whose sources compile into every
# target that links it. A library that compiles the modules once (linking
# them PRIVATE) hands its users everything else of them with
# qv_juce_module_usage: their include folders and their definitions (which
# modules are available, the platform, the build configuration), and the
# VST3 and LV2 SDK headers the plug-in wrappers include. Their system
# libraries reach the users through the PRIVATE link already.

function(qv_juce_module_usage target)
    foreach(module IN LISTS ARGN)
        target_include_directories(${target} INTERFACE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} INTERFACE
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    target_link_libraries(${target} INTERFACE juce::juce_vst3_headers juce::juce_lilv_headers)
endfunction()
