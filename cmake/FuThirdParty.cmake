# Header-only libraries from Debian: nlohmann-json (nlohmann-json3-dev) for
# the upgrade history and the command line's JSON, CLI11 (libcli11-dev) for
# the command line. The Windows build takes only their own include folders,
# not the host's whole /usr/include.
#   fu_json   nlohmann/json.hpp
#   fu_cli11  CLI/CLI.hpp
if(WIN32)
  set(FU_HOST_INCLUDE /usr/include CACHE PATH "Where the host's CLI11 and nlohmann-json headers are")
  set(_fu_third_party ${CMAKE_BINARY_DIR}/third-party-include)
  file(MAKE_DIRECTORY ${_fu_third_party})
  foreach(_dir CLI nlohmann)
    if(NOT EXISTS ${FU_HOST_INCLUDE}/${_dir})
      message(FATAL_ERROR "${FU_HOST_INCLUDE}/${_dir} is missing: install libcli11-dev and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK ${FU_HOST_INCLUDE}/${_dir} ${_fu_third_party}/${_dir} SYMBOLIC)
  endforeach()
  add_library(fu_json INTERFACE)
  target_include_directories(fu_json SYSTEM INTERFACE ${_fu_third_party})
  add_library(fu_cli11 INTERFACE)
  target_include_directories(fu_cli11 SYSTEM INTERFACE ${_fu_third_party})
else()
  find_package(CLI11 REQUIRED)
  find_package(nlohmann_json REQUIRED)
  add_library(fu_json INTERFACE)
  target_link_libraries(fu_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(fu_cli11 INTERFACE)
  target_link_libraries(fu_cli11 INTERFACE CLI11::CLI11)
endif()
