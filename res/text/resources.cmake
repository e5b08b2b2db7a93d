# The built-in translation tables. 4008 is the Chinese table; 4000 and the
# unregistered ids 4001 to 4007, 4009 and 4010 carry the English one.
# Both files are written by tools/make_text_tables.py.
foreach(_fu_text_id 4000 4001 4002 4003 4004 4005 4006 4007 4009 4010)
  list(APPEND FU_RESOURCE_ENTRIES TEXTFILE ${_fu_text_id} ${CMAKE_CURRENT_LIST_DIR}/english.txt)
endforeach()
list(APPEND FU_RESOURCE_ENTRIES TEXTFILE 4008 ${CMAKE_CURRENT_LIST_DIR}/chinese.txt)
