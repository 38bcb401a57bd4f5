# One warning set for every target of our own (never for JUCE's sources).
add_library(qv_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(qv_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion-null
        -Wnon-virtual-dtor -Woverloaded-virtual -Wno-unused-parameter)
endif()
