# The documents installed with the programs: a manual page for each program
# on the PATH, made by help2man from the program's own --help and --version
# (so a page cannot drift from its program), and the Debian changelog and
# copyright file under share/doc.

find_program(QV_HELP2MAN help2man REQUIRED)
find_program(QV_GZIP gzip REQUIRED)

set(QV_PACKAGE_SOURCES "${PROJECT_SOURCE_DIR}/resources/package")
set(QV_DOCUMENTS_DIR "${CMAKE_BINARY_DIR}/documents")
file(MAKE_DIRECTORY "${QV_DOCUMENTS_DIR}")

# The changelog's newest entry must be this version; its date is the
# release's, which the manual pages carry too, so a rebuild makes the same
# files.
file(STRINGS "${QV_PACKAGE_SOURCES}/changelog" QV_CHANGELOG_LINES)
list(GET QV_CHANGELOG_LINES 0 QV_CHANGELOG_HEAD)
if(NOT QV_CHANGELOG_HEAD MATCHES "^quorvel-ambrel \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "resources/package/changelog starts with '${QV_CHANGELOG_HEAD}', not version ${PROJECT_VERSION}")
endif()
set(QV_RELEASE_DATE "")
foreach(line IN LISTS QV_CHANGELOG_LINES)
    if(line MATCHES "^ -- .*>  (.+)$")
        set(QV_RELEASE_DATE "${CMAKE_MATCH_1}")
        break()
    endif()
endforeach()
execute_process(COMMAND date -d "${QV_RELEASE_DATE}" +%s
    OUTPUT_VARIABLE QV_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_result)
if(NOT date_result EQUAL 0 OR QV_RELEASE_EPOCH STREQUAL "")
    message(FATAL_ERROR "resources/package/changelog: no date in its newest entry's trailer line")
endif()

# qv_manual_page(PAGE program-target description): PAGE.1.gz from the
# program's help. help2man runs the program through the shell unquoted, so
# it runs a link named as installed (the Standalone's own file name has a
# space).
function(qv_manual_page page program description)
    set(page_file "${QV_DOCUMENTS_DIR}/${page}.1")
    set(program_link "${QV_DOCUMENTS_DIR}/programs/${page}")
    add_custom_command(OUTPUT "${page_file}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${QV_DOCUMENTS_DIR}/programs"
        COMMAND "${CMAKE_COMMAND}" -E create_symlink "$<TARGET_FILE:${program}>" "${program_link}"
        COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${QV_RELEASE_EPOCH}"
            "${QV_HELP2MAN}" --no-info --section 1 --name "${description}" --output "${page_file}"
            "${program_link}"
        COMMAND "${QV_GZIP}" -9nf "${page_file}"
        DEPENDS ${program}
        COMMENT "Manual page ${page}(1) from ${page} --help"
        VERBATIM)
    set(QV_MANUAL_PAGES ${QV_MANUAL_PAGES} "${page_file}.gz" PARENT_SCOPE)
endfunction()

set(QV_MANUAL_PAGES)
qv_manual_page(ambrel ambrel "level audio files through the Quorvel Ambrel plug-in")
qv_manual_page(quorvel-ambrel QuorvelAmbrel_Standalone "the Quorvel Ambrel plug-in as a program of its own")

add_custom_command(OUTPUT "${QV_DOCUMENTS_DIR}/changelog.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${QV_PACKAGE_SOURCES}/changelog" "${QV_DOCUMENTS_DIR}/changelog"
    COMMAND "${QV_GZIP}" -9nf "${QV_DOCUMENTS_DIR}/changelog"
    DEPENDS "${QV_PACKAGE_SOURCES}/changelog"
    VERBATIM)
add_custom_target(qv_documents ALL DEPENDS ${QV_MANUAL_PAGES} "${QV_DOCUMENTS_DIR}/changelog.gz")

# The fonts' licence, as the copyright format wants a licence's text: each
# line indented by one space, an empty line as a lone dot.
file(READ "${PROJECT_SOURCE_DIR}/resources/fonts/OFL.txt" QV_FONT_LICENCE_TEXT)
string(STRIP "${QV_FONT_LICENCE_TEXT}" QV_FONT_LICENCE_TEXT)
string(REGEX REPLACE "\n\n+" "\n\n" QV_FONT_LICENCE_TEXT "${QV_FONT_LICENCE_TEXT}")
string(REPLACE "\n" "\n " QV_FONT_LICENCE_TEXT " ${QV_FONT_LICENCE_TEXT}")
string(REGEX REPLACE "\n \n" "\n .\n" QV_FONT_LICENCE_TEXT "${QV_FONT_LICENCE_TEXT}")
configure_file("${QV_PACKAGE_SOURCES}/copyright.in" "${QV_DOCUMENTS_DIR}/copyright" @ONLY)

install(FILES ${QV_MANUAL_PAGES} DESTINATION share/man/man1)
install(FILES "${QV_DOCUMENTS_DIR}/changelog.gz" "${QV_DOCUMENTS_DIR}/copyright" DESTINATION "${QV_DOC_INSTALL_DIR}")
