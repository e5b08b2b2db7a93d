# fu_split_debug_info(target)
#
# On Windows, the program users copy is stripped: after each link its debug
# information goes to <program>.debug beside it (for support: gdb and
# winedbg find it through the program's debug link) and the program keeps
# only what it runs. Elsewhere nothing changes.
#
# Its PE timestamp is SOURCE_DATE_EPOCH, so that one commit built anywhere
# gives the same bytes: the environment's when it is set, else the time of
# the source tree's last commit (git log -1 --format=%ct; a new commit
# configures the build again). binutils' ld and objcopy read it only from
# their environment, and objcopy writes the timestamp anew, so both the
# link and the split are given it here.
if(WIN32)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(FU_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  else()
    set(FU_SOURCE_DATE_EPOCH "")
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE FU_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE _fu_git_status ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE _fu_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT _fu_git_status EQUAL 0)
        set(FU_SOURCE_DATE_EPOCH "")
      endif()
      # HEAD's log grows with every commit, checkout and reset.
      if(_fu_git_dir AND EXISTS ${_fu_git_dir}/logs/HEAD)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_fu_git_dir}/logs/HEAD)
      endif()
    endif()
  endif()
  if(NOT FU_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(STATUS "No SOURCE_DATE_EPOCH and no git history: the programs carry the link's time")
    set(FU_SOURCE_DATE_EPOCH "")
  endif()
endif()

function(fu_split_debug_info target)
  if(NOT WIN32 OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(_env)
  if(FU_SOURCE_DATE_EPOCH)
    set(_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${FU_SOURCE_DATE_EPOCH})
    set_target_properties(${target} PROPERTIES C_LINKER_LAUNCHER "${_env}" CXX_LINKER_LAUNCHER "${_env}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${_env} ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${_env} ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded
            --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
