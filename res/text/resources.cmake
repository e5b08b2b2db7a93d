# The built-in translation tables. 4008 is the Chinese table; 4000 and the
# unregistered ids 4001 to 4007, 4009 and 4010 carry the English one.
# Every file here is written by tools/make_text_tables.py.
foreach(_fu_text_id 4000 4001 4002 4003 4004 4005 4006 4007 4009 4010)
  list(APPEND FU_RESOURCE_ENTRIES TEXTFILE ${_fu_text_id} ${CMAKE_CURRENT_LIST_DIR}/english.txt)
endforeach()
list(APPEND FU_RESOURCE_ENTRIES TEXTFILE 4008 ${CMAKE_CURRENT_LIST_DIR}/chinese.txt)
# The supplementary tables: the texts the program shows beyond those of the
# built-in tables, one per built-in table at its id + 100 (4108 Chinese,
# 4100 English), looked up when the built-in table has no pair.
list(APPEND FU_RESOURCE_ENTRIES TEXTFILE 4100 ${CMAKE_CURRENT_LIST_DIR}/english_supplement.txt)
list(APPEND FU_RESOURCE_ENTRIES TEXTFILE 4108 ${CMAKE_CURRENT_LIST_DIR}/chinese_supplement.txt)
