# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CPACK_VAKTO_PACKAGE_PREFIX})

  # The Depends come from dpkg-shlibdeps, run here rather than through
  # CPACK_DEBIAN_PACKAGE_SHLIBDEPS: that also gives the package a postrm calling ldconfig for
  # any library under usr/lib, which icmp.so, loaded by name at run time, never linked, does
  # not want. setcap (libcap2-bin) gives the capability in the postinst.
  find_program(vakto_shlibdeps dpkg-shlibdeps)
  if(NOT vakto_shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed for the .deb")
  endif()
  # It wants to run in a source package's folder.
  set(vakto_work ${CPACK_VAKTO_BINARY_DIR}/shlibdeps)
  file(MAKE_DIRECTORY ${vakto_work}/debian)
  file(WRITE ${vakto_work}/debian/control "")
  execute_process(
    COMMAND ${vakto_shlibdeps} -O ${CPACK_VAKTO_LINKED_FILES}
    WORKING_DIRECTORY ${vakto_work}
    OUTPUT_VARIABLE vakto_depends
    ERROR_VARIABLE vakto_shlibdeps_error
    RESULT_VARIABLE vakto_shlibdeps_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT vakto_shlibdeps_status EQUAL 0 OR NOT vakto_depends MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${vakto_shlibdeps_error}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, libcap2-bin")

  # CPack has no variable for Multi-Arch; the field goes on its own line after Priority. The
  # tool is used as a command, so the package serves every architecture's dependants.
  string(APPEND CPACK_DEBIAN_PACKAGE_PRIORITY "\nMulti-Arch: foreign")
endif()
