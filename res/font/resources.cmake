# The face that stands in for the skin's "BRINDLE DIN Pro-Light" where that
# face is not installed: OSP-DIN from Debian's fonts-opendin, under the SIL
# Open Font License 1.1 (OFL-1.1.txt beside it).
list(APPEND FU_RESOURCE_ENTRIES FONTFILE 1 ${CMAKE_CURRENT_LIST_DIR}/OSP-DIN.ttf)
