# The hardening Debian's dpkg-buildflags gives its packages (hardening=+all), for every build of
# the program: a stack protector on functions with arrays or addresses taken, checked string and
# memory functions, and what else the target has. On Linux: probes against stack clashes, the
# processor's own guard of indirect branches and returns (-fcf-protection on x86,
# -mbranch-protection=standard on arm64), a position-independent executable, and relocations made
# read-only with every symbol bound at start-up. On Windows (mingw-w64): an image that loads at a
# random 64-bit address with a data area that cannot run, and Control Flow Guard where the
# compiler has it. A flag goes in only when the compiler or linker takes it for this target, so
# a new architecture gets what it supports rather than a failed build.
option(VINTRALA_HARDEN "Build with the hardening flags Debian packages use" ON)
if(NOT VINTRALA_HARDEN OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

function(_vintrala_harden_compile flag)
  string(MAKE_C_IDENTIFIER "VINTRALA_HAS${flag}" result)
  # Clang only warns of a flag that means nothing for the target.
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_compiler_flag("${flag}" ${result})
  if(${result})
    add_compile_options("${flag}")
  endif()
endfunction()

function(_vintrala_harden_link flag)
  string(MAKE_C_IDENTIFIER "VINTRALA_LINKS${flag}" result)
  check_linker_flag(CXX "${flag}" ${result})
  if(${result})
    add_link_options("${flag}")
  endif()
endfunction()

add_compile_options(-fstack-protector-strong)
# Fortify needs the optimiser. Under the sanitizers it stays off: the checked __*_chk calls
# would pass by AddressSanitizer's own, stricter checks of the same functions.
if(NOT VINTRALA_SANITIZE AND NOT VINTRALA_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

if(WIN32)
  # mingw-w64 has the stack protector's and the checked functions' runtime in libssp, which GCC
  # links when the flag is given to the link as well.
  add_link_options(-fstack-protector-strong)
  _vintrala_harden_compile(-mguard=cf)
  if(VINTRALA_HAS_mguard_cf)
    _vintrala_harden_link(-mguard=cf)
  endif()
  foreach(flag -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
    _vintrala_harden_link(${flag})
  endforeach()
  return()
endif()

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Each exists on some architectures only; the compiler says which.
foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
  _vintrala_harden_compile(${flag})
endforeach()
add_link_options(-Wl,-z,relro -Wl,-z,now)
