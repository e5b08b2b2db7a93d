# fu_embed_resources(TARGET target ENTRIES type id file [type id file ...])
#
# Creates an OBJECT library that carries the given files as resources of the
# executable (see platform/resources.h). Link it into every executable that
# needs them; being an object library, its registration always runs.
function(fu_embed_resources)
  cmake_parse_arguments(ARG "" "TARGET" "ENTRIES" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_table.cpp)
  set(_files)
  list(LENGTH ARG_ENTRIES _n)
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(_i RANGE 2 ${_last} 3)
      list(GET ARG_ENTRIES ${_i} _f)
      list(APPEND _files ${_f})
    endforeach()
  endif()
  add_custom_command(OUTPUT ${_out}
    COMMAND fu-embed ${_out} ${ARG_ENTRIES}
    DEPENDS fu-embed ${_files}
    COMMENT "Embedding resources of ${ARG_TARGET}"
    VERBATIM)
  add_library(${ARG_TARGET} OBJECT ${_out})
  target_link_libraries(${ARG_TARGET} PUBLIC fu_platform)
endfunction()

# fu_resource_entries(<var>)
#
# The resources the executable carries: every res/*/resources.cmake appends
# "TYPE ID FILE" triples to FU_RESOURCE_ENTRIES; <var> receives them all.
function(fu_resource_entries out)
  set(FU_RESOURCE_ENTRIES)
  file(GLOB _lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/res/*/resources.cmake)
  foreach(_list ${_lists})
    include(${_list})
  endforeach()
  set(${out} ${FU_RESOURCE_ENTRIES} PARENT_SCOPE)
endfunction()

# fu_resource_lines(<var> <entries> <format>)
#
# One line per entry: <format> with @TYPE@, @ID@ and @FILE@ replaced.
function(fu_resource_lines out entries format)
  set(_text "")
  list(LENGTH entries _n)
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(_i RANGE 0 ${_last} 3)
      math(EXPR _j "${_i} + 1")
      math(EXPR _k "${_i} + 2")
      list(GET entries ${_i} TYPE)
      list(GET entries ${_j} ID)
      list(GET entries ${_k} FILE)
      string(CONFIGURE "${format}" _line @ONLY)
      string(APPEND _text "${_line}\n")
    endforeach()
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()
