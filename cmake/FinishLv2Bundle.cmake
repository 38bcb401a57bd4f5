# Run as a script (cmake -P) after the framework's LV2 helper has written the
# bundle's Turtle files. Brings them into line with the LV2 vocabulary, so
# the bundle passes lv2_validate, and adds what hosts show that the helper
# does not write (see resources/lv2/metadata.ttl.in). Every step is a no-op
# on files it has already finished, so a repeated run changes nothing.
#
# In: QV_LV2_BUNDLE (the .lv2 folder), QV_LV2_URI, QV_PRODUCT_DESCRIPTION,
#     QV_METADATA_TEMPLATE (the metadata.ttl.in file).

foreach(required QV_LV2_BUNDLE QV_LV2_URI QV_PRODUCT_DESCRIPTION QV_METADATA_TEMPLATE)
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

configure_file("${QV_METADATA_TEMPLATE}" "${QV_LV2_BUNDLE}/metadata.ttl" @ONLY)

# Hosts read the plug-in's data from every file the manifest names.
file(READ "${manifest}" manifest_text)
if(NOT manifest_text MATCHES "<metadata.ttl>")
    file(APPEND "${manifest}" "\n<${QV_LV2_URI}>\n\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <metadata.ttl> .\n")
endif()

# lv2:portProperty belongs to ports (its domain is lv2:Port). The helper also
# writes it on patch parameters, where it is outside the vocabulary; the
# scale points it writes beside it already list the choices and toggles.
file(READ "${dsp}" dsp_text)
string(REGEX REPLACE "\n\tlv2:portProperty [^\n;.]+ ;" "" dsp_text "${dsp_text}")
string(REGEX REPLACE " ;\n\tlv2:portProperty [^\n;.]+ \\." " ." dsp_text "${dsp_text}")
# Without a company e-mail the helper writes an empty mailbox IRI, which
# hosts resolve to the dsp.ttl file itself and show as the author's address.
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp_text "${dsp_text}")
file(WRITE "${dsp}" "${dsp_text}")

# The helper lists the feature ui:noUserResize as extension data (the editor
# is resizable, so it is no feature of this UI either) and the extension
# data opts:interface, which it lists as such too, as an optional feature.
file(READ "${ui}" ui_text)
string(REPLACE "\t\tui:noUserResize ,\n" "" ui_text "${ui_text}")
string(REPLACE "lv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n" "lv2:optionalFeature\n\t\tui:resize ,\n" ui_text "${ui_text}")
file(WRITE "${ui}" "${ui_text}")
