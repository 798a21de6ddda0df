# Install rules and packages.
#
# Linux: bin/vakto, the helper library in the tool's private folder lib/vakto/ (where the tool
# looks when icmp.so is not beside it), the manual page, the bash completion, and a Debian
# package.
# Windows: vakto.exe, a short text manual and the licence side by side, and a zip of the three.

set(CPACK_PACKAGE_NAME vakto)
set(CPACK_PACKAGE_VENDOR "vakto developers")
set(CPACK_PACKAGE_CONTACT "vakto developers <vakto@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send ICMP echo requests and report each answer on one line")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# Values reach cpack as they are written here (regular expressions, the description's lines).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-config.cmake)
set(CPACK_VAKTO_BINARY_DIR ${PROJECT_BINARY_DIR})

# The source tarball (package_source) unpacks into one folder, vakto-VERSION/, holding the tree
# as it is checked in: no build folders, no git data (a folder, or a worktree's file).
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME vakto-${PROJECT_VERSION})
string(REGEX REPLACE "([][.+*?()^$|\\\\])" "\\\\\\1" vakto_source_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "^${vakto_source_pattern}/build[^/]*(/|$)" "~$"
                              "\\.swp$")

include(${CMAKE_CURRENT_LIST_DIR}/manuals.cmake)

if(WIN32)
  # Notepad and the command prompt's "type" want CR LF, as everything else the tool writes there.
  configure_file(${PROJECT_SOURCE_DIR}/doc/vakto.txt ${PROJECT_BINARY_DIR}/vakto.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(TARGETS vakto RUNTIME DESTINATION . COMPONENT vakto)
  install(FILES ${PROJECT_BINARY_DIR}/vakto.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .
          COMPONENT vakto)
  if(TARGET vakto-report)
    configure_file(${PROJECT_SOURCE_DIR}/doc/vakto-report.txt
                   ${PROJECT_BINARY_DIR}/vakto-report.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/vakto-report.txt DESTINATION . COMPONENT vakto)
  endif()

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(windows_kind win64)
  else()
    set(windows_kind win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vakto-${PROJECT_VERSION}-${windows_kind})
  include(CPack)
  return()
endif()

install(TARGETS vakto RUNTIME DESTINATION bin COMPONENT vakto)
install(TARGETS icmp LIBRARY DESTINATION lib/vakto COMPONENT vakto)
install(FILES ${PROJECT_BINARY_DIR}/doc/vakto.1.gz DESTINATION share/man/man1 COMPONENT vakto)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/doc/copyright
              ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION share/doc/vakto COMPONENT vakto)
install(FILES ${PROJECT_SOURCE_DIR}/doc/vakto.bash-completion
        DESTINATION share/bash-completion/completions RENAME vakto COMPONENT vakto)
# For the package alone: what lintian is told to accept.
install(FILES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides DESTINATION share/lintian/overrides
        RENAME vakto COMPONENT deb EXCLUDE_FROM_ALL)

# Where ping_group_range does not admit the user, the tool needs CAP_NET_RAW, as ping does.
# The capability is a property of the installed file, so it is given here and not at build
# time. A staged install (DESTDIR) is someone else's package: its own install step sets it.
# With the capability the tool loads its helper library only from the prefix it was configured
# for (or the package's), so an install elsewhere gets no capability.
install(CODE "set(vakto_configured_prefix \"${vakto_install_prefix}\")" COMPONENT capability)
install(
  CODE [[
  set(vakto_binary "${CMAKE_INSTALL_PREFIX}/bin/vakto")
  set(vakto_hint "Without it, vakto works for the users that net.ipv4.ping_group_range admits; to let everyone use it, run as root: setcap cap_net_raw+ep ${vakto_binary}")
  find_program(vakto_setcap setcap PATHS /usr/sbin /sbin NO_CACHE)
  execute_process(COMMAND id -u OUTPUT_VARIABLE vakto_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "/+$" "" vakto_prefix "${CMAKE_INSTALL_PREFIX}")
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "vakto: staged install into DESTDIR; CAP_NET_RAW is left to the package's own install step.")
  elseif(NOT vakto_prefix STREQUAL vakto_configured_prefix)
    message(STATUS "vakto: installed under ${CMAKE_INSTALL_PREFIX} but configured for ${vakto_configured_prefix}/, so cap_net_raw was not given to ${vakto_binary}: with it, vakto would load its helper library only from ${vakto_configured_prefix}/lib/vakto/. Configure with -DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} to install here with the capability. Without it, vakto works for the users that net.ipv4.ping_group_range admits.")
  elseif(NOT vakto_uid STREQUAL "0")
    message(STATUS "vakto: not installing as root, so CAP_NET_RAW was not given to ${vakto_binary}. ${vakto_hint}")
  elseif(NOT vakto_setcap)
    message(STATUS "vakto: setcap was not found (Debian package libcap2-bin), so CAP_NET_RAW was not given to ${vakto_binary}. ${vakto_hint}")
  else()
    execute_process(COMMAND ${vakto_setcap} cap_net_raw+ep ${vakto_binary}
                    RESULT_VARIABLE vakto_setcap_status ERROR_VARIABLE vakto_setcap_error
                    ERROR_STRIP_TRAILING_WHITESPACE)
    if(vakto_setcap_status EQUAL 0)
      message(STATUS "vakto: gave ${vakto_binary} the capability cap_net_raw+ep (setcap), so every user can ping with it.")
    else()
      message(STATUS "vakto: setcap cap_net_raw+ep ${vakto_binary} failed (${vakto_setcap_error}); the file system may not keep capabilities. ${vakto_hint}")
    endif()
  endif()
]]
  COMPONENT capability)

# The package holds the files alone: the capability cannot travel inside a .deb, so the
# package's postinst sets it on the machine it is installed on.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};vakto;vakto;/"
                                 "${PROJECT_BINARY_DIR};vakto;deb;/")
# For the .deb alone (package-config.cmake): a source tarball has no prefix.
set(CPACK_VAKTO_PACKAGE_PREFIX ${VAKTO_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Depends (the libraries' packages and libcap2-bin) and Multi-Arch are filled in by
# package-config.cmake.
set(CPACK_VAKTO_LINKED_FILES ${PROJECT_BINARY_DIR}/vakto ${PROJECT_BINARY_DIR}/icmp.so)
if(TARGET vakto-report)
  list(APPEND CPACK_VAKTO_LINKED_FILES ${PROJECT_BINARY_DIR}/vakto-report)
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vakto sends ICMP echo requests to one host, one after another, and writes one
line per request: the address that answered, the payload size, the round-trip
time, the answer's time-to-live and the local time the request was sent.
Options set the number of requests, run until stopped, the payload size, the
pause between requests, and a log file that receives every report line.
vakto-report reads such logs and sums them up: loss, round-trip figures and
outages, as text or JSON, with a CSV of the requests and an SVG chart.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(
  CONFIGURE
  OUTPUT ${PROJECT_BINARY_DIR}/debian/postinst
  CONTENT [[#!/bin/sh
set -e
# Lets users that net.ipv4.ping_group_range does not admit send echo requests too. Never
# setuid: the tool writes log files where it is told to.
if [ "$1" = configure ]; then
  if command -v setcap >/dev/null 2>&1; then
    if setcap cap_net_raw+ep /usr/bin/vakto; then
      echo "vakto: gave /usr/bin/vakto the capability cap_net_raw+ep."
    else
      echo "vakto: setcap failed; vakto works for the users that net.ipv4.ping_group_range admits." >&2
    fi
  else
    echo "vakto: setcap not found (package libcap2-bin); vakto works for the users that net.ipv4.ping_group_range admits." >&2
  fi
fi
exit 0
]]
  @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/postinst)
include(CPack)
