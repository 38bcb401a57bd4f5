# Release builds on Linux carry the usual hardening: stack protector, fortified
# libc calls (which need optimisation), full RELRO with immediate binding, and
# position-independent executables. Shared objects (the VST3 and LV2 bundles)
# are position independent anyway. Sanitizer builds leave it out: fortified
# calls bypass the sanitizers' own checks.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT QV_SANITIZE)
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
    add_link_options(-Wl,-z,relro,-z,now)
    set(QV_HARDENED ON)
else()
    set(QV_HARDENED OFF)
endif()
