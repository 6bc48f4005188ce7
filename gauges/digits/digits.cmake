# What every digit readout builds in besides its own records: the digit rule, and
# the ids of the ten digit images (image j, the digit j, is bitmap 0x2000 + 3 * j)
# that gauges/digits/art_digits.py draws.
set(DIGIT_RULE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/digit_frame.cpp)
set(DIGIT_IMAGES 0x2000 0x2003 0x2006 0x2009 0x200C 0x200F 0x2012 0x2015 0x2018 0x201B)
