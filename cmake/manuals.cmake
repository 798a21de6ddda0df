# Generated documents, each from one source:
# - doc/changelog (Debian format) gives the release date; its newest entry must be for the
#   project's version, so that a new version cannot go out with an old date;
# - doc/vakto.1.in, doc/vakto-report.1.in, doc/vakto.txt and doc/vakto-report.txt get that
#   version and date;
# - the Debian package's copyright file (DEP-5) is made from LICENSE;
# - the manual pages and the changelog are compressed as Debian wants them (gzip -9n: no name,
#   no time stamp, so the same sources give the same bytes).
set(vakto_changelog ${PROJECT_SOURCE_DIR}/doc/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vakto_changelog}
                                                               ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${vakto_changelog} vakto_changelog_text)
if(NOT vakto_changelog_text MATCHES "^vakto \\(([^)]+)\\)")
  message(FATAL_ERROR "doc/changelog does not begin with a \"vakto (VERSION)\" entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "doc/changelog's newest entry is for ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}: add an entry for this version")
endif()
if(NOT vakto_changelog_text MATCHES
   "\n -- [^\n]+>  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "doc/changelog: the newest entry's trailer line has no date")
endif()
set(vakto_day ${CMAKE_MATCH_1})
set(vakto_year ${CMAKE_MATCH_3})
set(vakto_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND vakto_months ${CMAKE_MATCH_2} vakto_month)
if(vakto_month EQUAL -1)
  message(FATAL_ERROR "doc/changelog: no month ${CMAKE_MATCH_2} in the newest entry's date")
endif()
math(EXPR vakto_month "${vakto_month} + 1")
if(vakto_month LESS 10)
  string(PREPEND vakto_month 0)
endif()
if(vakto_day LESS 10)
  string(PREPEND vakto_day 0)
endif()
set(VAKTO_DATE ${vakto_year}-${vakto_month}-${vakto_day})

if(NOT WIN32)
  set(vakto_doc ${PROJECT_BINARY_DIR}/doc)
  foreach(vakto_page IN ITEMS vakto vakto-report)
    configure_file(${PROJECT_SOURCE_DIR}/doc/${vakto_page}.1.in ${vakto_doc}/${vakto_page}.1 @ONLY)
  endforeach()

  file(READ ${PROJECT_SOURCE_DIR}/LICENSE vakto_license)
  if(NOT vakto_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(vakto_copyright_holder "${CMAKE_MATCH_1}")
  # A DEP-5 text field: every line indented by one blank, empty lines written as " .".
  string(REPLACE "\n\n" "\n.\n" vakto_license_text "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " vakto_license_text " ${vakto_license_text}")
  file(WRITE ${vakto_doc}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vakto
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${vakto_copyright_holder}
License: Expat

License: Expat
${vakto_license_text}
")

  foreach(vakto_source IN ITEMS ${vakto_doc}/vakto.1 ${vakto_doc}/vakto-report.1
                                 ${vakto_changelog})
    get_filename_component(vakto_name ${vakto_source} NAME)
    execute_process(COMMAND gzip -9n -c ${vakto_source} OUTPUT_FILE ${vakto_doc}/${vakto_name}.gz
                    RESULT_VARIABLE vakto_gzip_status)
    if(NOT vakto_gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip -9n ${vakto_source} failed")
    endif()
  endforeach()
endif()
