# The firmware images, resource type HEX (see README.md).
# FU_FIRMWARE_SOURCE_DIR (top-level CMakeLists.txt) is this folder, or the
# folder of the maker's images that FU_FIRMWARE_DIR names.
foreach(_id ${FU_FIRMWARE_IDS})
  list(APPEND FU_RESOURCE_ENTRIES HEX ${_id} ${FU_FIRMWARE_SOURCE_DIR}/${_id}.hex)
endforeach()
