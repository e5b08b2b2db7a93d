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
