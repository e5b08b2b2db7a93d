# Debian's hardening flags, as dpkg-buildflags gives them with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: _FORTIFY_SOURCE, the stack
# protector, format checks, relro and BIND_NOW (PIE is the compiler's
# default there). Applied here, by the build itself, so that the plain build
# of the test command and the package build compile with the same flags and
# share the compiler cache.
#
# Only for linux builds of the programs users get: not for Windows, the
# sanitizer builds or the fuzzers. The build type keeps its optimisation
# and debug information (-O and -g of dpkg-buildflags are dropped, and so is
# its -ffile-prefix-map, which names the folder cmake runs in; the top-level
# CMakeLists.txt maps the source and build folders itself), and
# _FORTIFY_SOURCE is left out where the build type does not optimise (glibc
# warns about it at -O0 and checks nothing).
#
# FU_HARDENING=OFF builds without them.
option(FU_HARDENING "Debian's hardening flags (linux builds without sanitizers or fuzzers)" ON)

function(_fu_hardening_flags var out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${FU_DPKG_BUILDFLAGS} --get ${var}
    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${var} failed (${_status})")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  list(FILTER _flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${_flags} PARENT_SCOPE)
endfunction()

if(WIN32 OR FU_SANITIZE OR FU_BUILD_FUZZERS OR NOT FU_HARDENING)
  return()
endif()
find_program(FU_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT FU_DPKG_BUILDFLAGS)
  message(STATUS "Hardening: dpkg-buildflags not found (package dpkg-dev), building without Debian's hardening flags")
  return()
endif()

_fu_hardening_flags(CPPFLAGS _fu_cppflags)
_fu_hardening_flags(CFLAGS _fu_cflags)
_fu_hardening_flags(CXXFLAGS _fu_cxxflags)
_fu_hardening_flags(LDFLAGS _fu_ldflags)

# The build type's optimisation level: the last -O of its flags.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _fu_type)
string(REGEX MATCHALL "(^| )-O[^ ]*" _fu_levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_fu_type}}")
list(POP_BACK _fu_levels _fu_level)
string(STRIP "${_fu_level}" _fu_level)
if(_fu_level STREQUAL "" OR _fu_level STREQUAL "-O0")
  list(FILTER _fu_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  set(_fu_note " (no _FORTIFY_SOURCE: the build type does not optimise)")
else()
  set(_fu_note "")
endif()

foreach(_flag ${_fu_cppflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${_flag}>")
endforeach()
foreach(_flag ${_fu_cflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${_flag}>")
endforeach()
foreach(_flag ${_fu_cxxflags})
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_flag}>")
endforeach()
add_link_options(${_fu_ldflags})
list(JOIN _fu_cppflags " " _fu_shown)
list(JOIN _fu_cxxflags " " _fu_shown_cxx)
list(JOIN _fu_ldflags " " _fu_shown_ld)
message(STATUS "Hardening: ${_fu_shown} ${_fu_shown_cxx}, linking ${_fu_shown_ld}${_fu_note}")
