# The firmware images, resource type HEX (see README.md).
foreach(_id 3032 3033 3035 3036 3037 3038 3039 3040 3041 3042 3043 3044 3045 3046 3047)
  list(APPEND FU_RESOURCE_ENTRIES HEX ${_id} ${CMAKE_CURRENT_LIST_DIR}/${_id}.hex)
endforeach()
