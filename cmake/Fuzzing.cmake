# Fuzzing build: clang with AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage instrumentation on every target, so the fuzz targets
# see inside the plug-in's code and the framework's parsers alike. Only the
# fuzz targets are built in such a build folder (scripts/fuzz.sh).
option(QV_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(QV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QV_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
    endif()
    add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
