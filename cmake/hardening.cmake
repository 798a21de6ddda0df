# Debian's hardening flags, as dpkg-buildflags gives them with hardening=+all, for the
# optimised Linux builds: the installed tool runs with CAP_NET_RAW and its helper library
# parses what the network sends. _FORTIFY_SOURCE needs optimisation, so Debug builds go
# without; sanitizer builds bring checks of their own; Windows builds are not hardened here.
# The package test reads the compiler commands to see the flags on every source.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT WIN32 AND NOT VAKTO_SANITIZE)
  set(vakto_hardened "$<CONFIG:Release,RelWithDebInfo>")
  # A compiler that defines _FORTIFY_SOURCE itself would warn about the redefinition.
  add_compile_options(
    "$<${vakto_hardened}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>"
    "$<${vakto_hardened}:-fstack-clash-protection;-fcf-protection>"
    "$<${vakto_hardened}:-Wformat;-Werror=format-security>")
  add_link_options("$<${vakto_hardened}:LINKER:-z,relro;LINKER:-z,now>")
  # Position-independent executables (-fPIE and -pie) and libraries.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
