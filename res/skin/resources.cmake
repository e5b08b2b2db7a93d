# The skin bitmaps (stand-ins drawn by tools/skingen, see README.md).
list(APPEND FU_RESOURCE_ENTRIES
  BITMAP 648 ${CMAKE_CURRENT_LIST_DIR}/648_background.bmp
  BITMAP 667 ${CMAKE_CURRENT_LIST_DIR}/667_background_transfer.bmp
  BITMAP 647 ${CMAKE_CURRENT_LIST_DIR}/647_bar_background.bmp
  BITMAP 646 ${CMAKE_CURRENT_LIST_DIR}/646_bar_fill.bmp
  BITMAP 662 ${CMAKE_CURRENT_LIST_DIR}/662_button_normal.bmp
  BITMAP 661 ${CMAKE_CURRENT_LIST_DIR}/661_button_pressed.bmp
  BITMAP 663 ${CMAKE_CURRENT_LIST_DIR}/663_button_hover.bmp
  BITMAP 209 ${CMAKE_CURRENT_LIST_DIR}/209_close_normal.bmp
  BITMAP 121 ${CMAKE_CURRENT_LIST_DIR}/121_close_pressed.bmp
  BITMAP 656 ${CMAKE_CURRENT_LIST_DIR}/656_close_hover.bmp
  BITMAP 179 ${CMAKE_CURRENT_LIST_DIR}/179_close_default_normal.bmp
  BITMAP 180 ${CMAKE_CURRENT_LIST_DIR}/180_close_default_pressed.bmp
)
