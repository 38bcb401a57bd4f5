# Sanitizer builds, made by scripts/sanitizers.sh in their own build folders
# with clang: QV_SANITIZE=thread, or address,undefined. Everything compiled in
# such a build carries the instrumentation, JUCE's modules included, so races
# and memory errors inside framework calls made by our code are seen too.
# QV_BUILD_FUZZERS adds libFuzzer's coverage instrumentation everywhere and
# the fuzz targets in fuzz/ (needs address).
set(QV_SANITIZE "" CACHE STRING "Sanitizers for this build folder (thread, or address,undefined); empty for none")
option(QV_BUILD_FUZZERS "Build the libFuzzer targets (clang, with QV_SANITIZE=address,undefined)" OFF)

if(QV_SANITIZE)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QV_SANITIZE needs clang (CMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${QV_SANITIZE})
    if(QV_SANITIZE MATCHES "undefined")
        # A report is a failure, not a line in a log nobody reads.
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(QV_BUILD_FUZZERS)
    if(NOT QV_SANITIZE MATCHES "address")
        message(FATAL_ERROR "QV_BUILD_FUZZERS needs QV_SANITIZE=address,undefined")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
