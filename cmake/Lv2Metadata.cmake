# The LV2 bundles' host metadata: after the framework's helper has written a
# bundle's Turtle files on every link, FinishLv2Bundle.cmake completes them
# (plug-in class, port names, designations and group kinds, scale points in
# plain values, the preset's label, vocabulary fixes). POST_BUILD commands
# run in the order they are added, so this one follows the helper.

# The audio ports of each default layout, in the framework's channel order
# (which is the order of its channel types, so the 7.1.4 heights come before
# the rears): "designation=name" per channel, | between channels. A
# designation is the port-groups vocabulary's term for the channel; the
# height channels, for which it has none, carry only their names. A "+"
# marks a designation the framework does not write itself (it maps no 5.1
# surround to the vocabulary). The finishing step compares every other entry
# with what the framework wrote and fails the build on a difference, so this
# table cannot drift from the layouts.
set(QV_LV2_PORTS_stereo "left=Left|right=Right")
set(QV_LV2_PORTS_create5point1
    "left=Left|right=Right|center=Center|lowFrequencyEffects=LFE|+rearLeft=Left Surround|+rearRight=Right Surround")
set(QV_LV2_PORTS_create7point1point4
    "left=Left|right=Right|center=Center|lowFrequencyEffects=LFE|sideLeft=Left Side Surround|sideRight=Right Side Surround|=Top Front Left|=Top Front Right|=Top Rear Left|=Top Rear Right|rearLeft=Left Rear Surround|rearRight=Right Rear Surround")
# The vocabulary's group class whose elements are exactly these channels
# (it has none for 7.1.4).
set(QV_LV2_GROUP_CLASS_stereo StereoGroup)
set(QV_LV2_GROUP_CLASS_create5point1 FivePointOneGroup)
set(QV_LV2_GROUP_CLASS_create7point1point4 "")

foreach(plugin IN LISTS QV_PLUGIN_TARGETS)
    get_target_property(lv2_bundle ${plugin} QV_LV2_BUNDLE)
    get_target_property(lv2_uri ${plugin} QV_LV2_URI)
    get_target_property(bus_layout ${plugin} QV_BUS_LAYOUT)
    add_custom_command(TARGET ${plugin}_LV2 POST_BUILD
        COMMAND "${CMAKE_COMMAND}"
            "-DQV_LV2_BUNDLE=${lv2_bundle}"
            "-DQV_LV2_URI=${lv2_uri}"
            "-DQV_PRODUCT_DESCRIPTION=${QV_PRODUCT_DESCRIPTION}"
            "-DQV_LV2_PORTS=${QV_LV2_PORTS_${bus_layout}}"
            "-DQV_LV2_GROUP_CLASS=${QV_LV2_GROUP_CLASS_${bus_layout}}"
            "-DQV_METADATA_TEMPLATE=${PROJECT_SOURCE_DIR}/resources/lv2/metadata.ttl.in"
            -P "${PROJECT_SOURCE_DIR}/cmake/FinishLv2Bundle.cmake"
        VERBATIM)
    # A post-build step runs only when its target links: a changed script or
    # template relinks, so no bundle keeps metadata an older script wrote.
    set_property(TARGET ${plugin}_LV2 APPEND PROPERTY LINK_DEPENDS
        "${PROJECT_SOURCE_DIR}/cmake/FinishLv2Bundle.cmake"
        "${PROJECT_SOURCE_DIR}/resources/lv2/metadata.ttl.in")
endforeach()
