# Settings for the Windows builds.

# The executable must run on a bare Windows: with the C and C++ runtimes linked in, its import
# table names only system DLLs (KERNEL32, WSOCK32, msvcrt). ICMP.DLL is loaded by name at run
# time and never imported.
add_link_options(-static -static-libgcc -static-libstdc++)

# Test programs run under Wine here: the 64-bit ones with wine64, the 32-bit ones with Wine's
# 32-bit loader (Debian package wine32:i386) in a 32-bit prefix, as on 32-bit Windows. Discovery
# waits until ctest runs, so a machine without Wine still builds every test.
set(VAKTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-unit CACHE PATH "Wine prefix for the unit tests")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_CROSSCOMPILING)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(wine_loader /usr/lib/wine/wine64)
    set(wine_arch win64)
  else()
    set(wine_loader /usr/lib/wine/wine)
    set(wine_arch win32)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEARCH=${wine_arch} WINEPREFIX=${VAKTO_WINEPREFIX}
      ${wine_loader})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Debian packages no GoogleTest for the cross compilers; build it from the sources it ships.
macro(vakto_windows_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its own project defines the GTest:: names that the tests link.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endmacro()

# The version resource and application manifest of vakto.exe, compiled by the mingw windres.
enable_language(RC)
function(vakto_windows_resources target)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE vakto_copyright REGEX "^Copyright " LIMIT_COUNT 1)
  set(vakto_manifest ${PROJECT_SOURCE_DIR}/src/platform/windows/vakto.manifest)
  set(rc ${PROJECT_BINARY_DIR}/vakto.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/windows/vakto.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${vakto_manifest})
  target_sources(${target} PRIVATE ${rc})
endfunction()
