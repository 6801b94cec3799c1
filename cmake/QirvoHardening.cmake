# Debian's hardening flags for the programs we ship (the default and release builds): the stack
# protector, fortified libc calls, stack clash and control-flow protection, position-independent
# executables, and read-only relocations with immediate binding. The package test checks the
# packaged programs with hardening-check; test hardening_flags checks a small probe built with
# this file, so that a sanitizer build (where the package test cannot) still checks the flags.
#
# Sanitizer builds (presets ci, tsan, fuzz) leave all of it out: _FORTIFY_SOURCE routes libc calls
# past AddressSanitizer's interceptors, and the sanitizers bring their own checks of the stack.
# Fortification needs optimisation, so an unoptimised (Debug) build leaves that one out too.
#
# Sets QIRVO_HARDENED (ON when the flags apply) and QIRVO_HARDENING_UNCHECKED, the hardening-check
# options that name what this build does not give (empty when it gives everything checked).
option(QIRVO_HARDEN "Build with Debian's hardening flags (never in sanitizer builds)" ON)

set(QIRVO_HARDENED OFF)
set(QIRVO_HARDENING_UNCHECKED --nopie --nostackprotector --nofortify --norelro --nobindnow
    --nocfprotection)
if(QIRVO_HARDEN AND NOT (QIRVO_SANITIZE OR QIRVO_SANITIZE_THREAD OR QIRVO_FUZZ))
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  set(QIRVO_HARDENED ON)
  # -fcf-protection marks our objects, but a program is marked only when every object linked in
  # is: Debian 12's C runtime start files are not, so hardening-check cannot find it on any
  # program linked here (nor on the system's own).
  set(QIRVO_HARDENING_UNCHECKED --nocfprotection)

  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong)
  add_link_options(LINKER:-z,relro,-z,now)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    add_compile_definitions(_FORTIFY_SOURCE=2)
  else()
    list(APPEND QIRVO_HARDENING_UNCHECKED --nofortify)
  endif()
  # Both are x86 (and some other targets) only; elsewhere the compiler refuses them.
  check_cxx_compiler_flag(-fstack-clash-protection QIRVO_HAVE_STACK_CLASH_PROTECTION)
  if(QIRVO_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  check_cxx_compiler_flag(-fcf-protection QIRVO_HAVE_CF_PROTECTION)
  if(QIRVO_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
endif()
