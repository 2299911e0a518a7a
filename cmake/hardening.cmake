# The hardening Debian's dpkg-buildflags gives its packages (hardening=+all), for every build of
# the program for Linux: a stack protector on functions with arrays or addresses taken, probes
# against stack clashes, checked string and memory functions, a position-independent executable,
# and relocations made read-only with every symbol bound at start-up.
option(VINTRALA_HARDEN "Build with the hardening flags Debian packages use" ON)
if(NOT VINTRALA_HARDEN OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
add_link_options(-Wl,-z,relro -Wl,-z,now)
# Fortify needs the optimiser. Under the sanitizers it stays off: the checked __*_chk calls
# would pass by AddressSanitizer's own, stricter checks of the same functions.
if(NOT VINTRALA_SANITIZE AND NOT VINTRALA_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
