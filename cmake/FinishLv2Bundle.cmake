# Run as a script (cmake -P) after the framework's LV2 helper has written the
# bundle's Turtle files. Brings them into line with the LV2 vocabulary, so
# the bundle passes lv2_validate, and adds what hosts show that the helper
# does not write (see resources/lv2/metadata.ttl.in). Every step is a no-op
# on files it has already finished, so a repeated run changes nothing. What
# the helper writes in a form this script does not know stops the build,
# rather than leaving a bundle half finished.
#
# In: QV_LV2_BUNDLE (the .lv2 folder), QV_LV2_URI, QV_PRODUCT_DESCRIPTION,
#     QV_LV2_PORTS (the audio ports in order, "designation=name" each,
#     separated by |; an empty designation for a channel the port-groups
#     vocabulary has no term for, a "+" before one the helper does not
#     write), QV_LV2_GROUP_CLASS (the vocabulary's group class of that
#     layout, or empty), QV_METADATA_TEMPLATE.

cmake_minimum_required(VERSION 3.22)

foreach(required QV_LV2_BUNDLE QV_LV2_URI QV_PRODUCT_DESCRIPTION QV_LV2_PORTS QV_LV2_GROUP_CLASS QV_METADATA_TEMPLATE)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "FinishLv2Bundle.cmake needs -D${required}=...")
    endif()
endforeach()

set(manifest "${QV_LV2_BUNDLE}/manifest.ttl")
set(dsp "${QV_LV2_BUNDLE}/dsp.ttl")
set(ui "${QV_LV2_BUNDLE}/ui.ttl")
foreach(generated "${manifest}" "${dsp}" "${ui}")
    if(NOT EXISTS "${generated}")
        message(FATAL_ERROR "${generated} is missing: the LV2 helper has not run")
    endif()
endforeach()

set(port_groups "http://lv2plug.in/ns/ext/port-groups#")

set(QV_LV2_GROUP_STATEMENTS "")
if(NOT QV_LV2_GROUP_CLASS STREQUAL "")
    foreach(group input_group_1 output_group_1)
        string(APPEND QV_LV2_GROUP_STATEMENTS "\n<${QV_LV2_URI}:${group}>\n\ta pg:${QV_LV2_GROUP_CLASS} .\n")
    endforeach()
endif()
configure_file("${QV_METADATA_TEMPLATE}" "${QV_LV2_BUNDLE}/metadata.ttl" @ONLY)

# Hosts read the plug-in's data from every file the manifest names.
file(READ "${manifest}" manifest_text)
if(NOT manifest_text MATCHES "<metadata.ttl>")
    string(APPEND manifest_text "\n<${QV_LV2_URI}>\n\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <metadata.ttl> .\n")
endif()
# The helper labels the one preset with the program's name, which is empty
# (the other formats show one unnamed program). Choosing it changes nothing,
# which is what its label says.
string(REPLACE "\ta pset:Preset ;\n\tlv2:appliesTo <${QV_LV2_URI}> ;\n\trdfs:label \"\" ;"
               "\ta pset:Preset ;\n\tlv2:appliesTo <${QV_LV2_URI}> ;\n\trdfs:label \"Current settings\" ;"
               manifest_text "${manifest_text}")
if(manifest_text MATCHES "rdfs:label \"\"")
    message(FATAL_ERROR "${manifest} still has a preset without a label")
endif()
file(WRITE "${manifest}" "${manifest_text}")

file(READ "${dsp}" dsp_text)

# lv2:portProperty belongs to ports (its domain is lv2:Port). The helper also
# writes it on patch parameters, where it is outside the vocabulary; the
# scale points it writes beside it already list the choices and toggles.
string(REGEX REPLACE "\n\tlv2:portProperty [^\n;.]+ ;" "" dsp_text "${dsp_text}")
string(REGEX REPLACE " ;\n\tlv2:portProperty [^\n;.]+ \\." " ." dsp_text "${dsp_text}")
# Without a company e-mail the helper writes an empty mailbox IRI, which
# hosts resolve to the dsp.ttl file itself and show as the author's address.
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp_text "${dsp_text}")

# Scale points in the units of their parameter's range. The helper writes
# point i of n with the normalised value i / (n - 1) while it declares the
# range in plain units (ten presets as 0 to 9), so a host that offers the
# labelled menu would write a wrong value ("Universal", labelled 1, would
# select "Speech"). Every choice and toggle of the plug-in counts in steps of
# one from an integer minimum, so point i is minimum + i; a parameter of any
# other shape stops the build instead of being given wrong values.
function(qv_plain_scale_points statement_var)
    set(statement "${${statement_var}}")
    string(REGEX MATCH "^plug:([A-Za-z0-9_]+)" subject "${statement}")
    set(subject "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\tlv2:minimum (-?[0-9.]+)" minimum "${statement}")
    set(minimum "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\tlv2:maximum (-?[0-9.]+)" maximum "${statement}")
    set(maximum "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "rdf:value [^ ;\n]+" points "${statement}")
    list(LENGTH points count)
    if(NOT minimum MATCHES "^-?[0-9]+$" OR NOT maximum MATCHES "^-?[0-9]+$")
        message(FATAL_ERROR "${dsp}: ${subject} has scale points on the range '${minimum}' to '${maximum}', not whole numbers")
    endif()
    math(EXPR span "${maximum} - ${minimum}")
    math(EXPR last "${count} - 1")
    if(NOT span EQUAL last)
        message(FATAL_ERROR "${dsp}: ${subject} has ${count} scale points on a range of ${span} steps")
    endif()

    set(finished "")
    set(rest "${statement}")
    set(plain "${minimum}")
    while(TRUE)
        string(FIND "${rest}" "rdf:value " at)
        if(at EQUAL -1)
            break()
        endif()
        math(EXPR value_start "${at} + 10")
        string(SUBSTRING "${rest}" 0 ${value_start} before)
        string(SUBSTRING "${rest}" ${value_start} -1 rest)
        string(FIND "${rest}" " ;" value_end)
        string(SUBSTRING "${rest}" ${value_end} -1 rest)
        string(APPEND finished "${before}${plain}")
        math(EXPR plain "${plain} + 1")
    endwhile()
    set(${statement_var} "${finished}${rest}" PARENT_SCOPE)
endfunction()

# The helper ends every statement with a blank line; labels never hold one.
set(finished_dsp "")
set(rest "${dsp_text}")
while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n\n" statement_end)
    if(statement_end EQUAL -1)
        set(statement "${rest}")
        set(rest "")
    else()
        math(EXPR statement_end "${statement_end} + 2")
        string(SUBSTRING "${rest}" 0 ${statement_end} statement)
        string(SUBSTRING "${rest}" ${statement_end} -1 rest)
    endif()
    if(statement MATCHES "^plug:[A-Za-z0-9_]+\n\ta lv2:Parameter ;" AND statement MATCHES "lv2:scalePoint")
        qv_plain_scale_points(statement)
    endif()
    string(APPEND finished_dsp "${statement}")
endwhile()
set(dsp_text "${finished_dsp}")

# The audio ports: the helper names them "Audio In 1" and so on, designates
# only the channels it maps to the vocabulary, and leaves the 5.1 surrounds
# without a designation. Each port gets its channel's name and the
# vocabulary's designation where it has one; the heights keep none. A
# designation the helper wrote (or left out) that differs from the table's,
# or a port count that differs, means the table no longer describes the
# layout.
string(REPLACE "|" ";" ports "${QV_LV2_PORTS}")
list(LENGTH ports port_count)
foreach(direction In Out)
    string(TOLOWER "${direction}" lower)
    set(symbol_prefix "audio_${lower}_")
    if(direction STREQUAL "In")
        set(group "plug:input_group_1")
    else()
        set(group "plug:output_group_1")
    endif()
    string(REGEX MATCHALL "lv2:symbol \"${symbol_prefix}[0-9]+\"" found "${dsp_text}")
    list(LENGTH found found_count)
    if(NOT found_count EQUAL port_count)
        message(FATAL_ERROR "${dsp}: ${found_count} audio ${lower}put ports, but the layout's table has ${port_count}")
    endif()
    set(number 0)
    foreach(port IN LISTS ports)
        math(EXPR number "${number} + 1")
        string(FIND "${port}" "=" separator)
        string(SUBSTRING "${port}" 0 ${separator} designation)
        math(EXPR name_start "${separator} + 1")
        string(SUBSTRING "${port}" ${name_start} -1 name)

        set(pattern "\t\tlv2:symbol \"${symbol_prefix}${number}\" ;\n\t\tlv2:name \"[^\"]*\" ;\n\t\tpg:group ${group} ;\n(\t\tlv2:designation <([^>]*)> ;\n)?")
        string(REGEX MATCH "${pattern}" written "${dsp_text}")
        if(written STREQUAL "")
            message(FATAL_ERROR "${dsp}: port ${symbol_prefix}${number} is not written as this script knows it")
        endif()
        set(written_designation "${CMAKE_MATCH_2}")
        set(expected_written "")
        set(designation_uri "")
        if(designation MATCHES "^\\+(.+)$")
            set(designation_uri "${port_groups}${CMAKE_MATCH_1}")
        elseif(NOT designation STREQUAL "")
            set(designation_uri "${port_groups}${designation}")
            set(expected_written "${designation_uri}")
        endif()
        # A finished file carries the added designations already.
        if(NOT written_designation STREQUAL expected_written AND NOT written_designation STREQUAL designation_uri)
            message(FATAL_ERROR "${dsp}: port ${symbol_prefix}${number} is designated '${written_designation}', the table says '${designation}'")
        endif()

        set(finished "\t\tlv2:symbol \"${symbol_prefix}${number}\" ;\n\t\tlv2:name \"${name} ${direction}\" ;\n\t\tpg:group ${group} ;\n")
        if(NOT designation_uri STREQUAL "")
            string(APPEND finished "\t\tlv2:designation <${designation_uri}> ;\n")
        endif()
        string(REPLACE "${written}" "${finished}" dsp_text "${dsp_text}")
    endforeach()
endforeach()

file(WRITE "${dsp}" "${dsp_text}")

# The helper lists the feature ui:noUserResize as extension data (the editor
# is resizable, so it is no feature of this UI either) and the extension
# data opts:interface, which it lists as such too, as an optional feature.
file(READ "${ui}" ui_text)
string(REPLACE "\t\tui:noUserResize ,\n" "" ui_text "${ui_text}")
string(REPLACE "lv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n" "lv2:optionalFeature\n\t\tui:resize ,\n" ui_text "${ui_text}")
file(WRITE "${ui}" "${ui_text}")
