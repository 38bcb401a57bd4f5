# The LV2 bundle's host metadata: after the framework's helper has written
# the bundle's Turtle files on every link, FinishLv2Bundle.cmake completes
# them (plug-in class, stereo port groups, vocabulary fixes). POST_BUILD
# commands run in the order they are added, so this one follows the helper.

add_custom_command(TARGET QuorvelAmbrel_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
        "-DQV_LV2_BUNDLE=${QV_LV2_BUNDLE}"
        "-DQV_LV2_URI=${QV_LV2_URI}"
        "-DQV_PRODUCT_DESCRIPTION=${QV_PRODUCT_DESCRIPTION}"
        "-DQV_METADATA_TEMPLATE=${PROJECT_SOURCE_DIR}/resources/lv2/metadata.ttl.in"
        -P "${PROJECT_SOURCE_DIR}/cmake/FinishLv2Bundle.cmake"
    VERBATIM)
