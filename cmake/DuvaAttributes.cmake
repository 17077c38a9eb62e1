# The attribute dictionary is generated from include/duva_attributes.h, the
# one description of the attributes: each entry there is a comment
# "(type) meaning" (continued on further comment lines, one description line
# each) directly followed by "#define NAME "key"". This step turns every
# entry into one row
#   DUVA_ATTR_ROW(NAME, DUVA_TYPE, "description line", ...)
# of <build>/generated/duva_attr_table.h, which src/common/duva_attr_dictionary.cc
# expands into the dictionary. The rows name the macros themselves, so a key
# in the dictionary is always the header's key. A macro for a "duva." key
# without its description, a type the header does not spell as described,
# a description line longer than the 54 characters a printed attribute table
# gives it, or a key given twice stops the configuration.
set(DUVA_ATTR_HEADER ${PROJECT_SOURCE_DIR}/include/duva_attributes.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DUVA_ATTR_HEADER})

file(READ ${DUVA_ATTR_HEADER} _text)
# A CMake list cannot hold a ';', so semicolons travel as a marker.
string(REPLACE ";" "<semicolon>" _text "${_text}")
string(REPLACE "\n" ";" _lines "${_text}")

set(_rows "")
set(_desc "")
set(_type "")
set(_in_entry OFF)
set(_open OFF)
set(_keys "")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(_open)
    # A continuation line of an entry's comment: " * text" or " * text */".
    if(NOT _line MATCHES "^ \\* (.*)$")
      message(FATAL_ERROR "${DUVA_ATTR_HEADER}: entry comment line not in the form ' * text': ${_line}")
    endif()
    set(_piece "${CMAKE_MATCH_1}")
    if(_piece MATCHES "^(.*) \\*/$")
      set(_piece "${CMAKE_MATCH_1}")
      set(_open OFF)
      set(_in_entry ON)
    endif()
    list(APPEND _desc "${_piece}")
  elseif(_line MATCHES "^/\\* \\(([a-z0-9_]+)\\) (.*)$")
    string(TOUPPER "DUVA_${CMAKE_MATCH_1}" _type)
    set(_piece "${CMAKE_MATCH_2}")
    set(_desc "")
    if(_piece MATCHES "^(.*) \\*/$")
      list(APPEND _desc "${CMAKE_MATCH_1}")
      set(_in_entry ON)
    else()
      list(APPEND _desc "${_piece}")
      set(_open ON)
    endif()
  elseif(_line MATCHES "^#define (DUVA_[A-Z0-9_]+) \"(duva\\.[^\"]*)\"$")
    set(_name "${CMAKE_MATCH_1}")
    set(_key "${CMAKE_MATCH_2}")
    if(NOT _in_entry)
      message(FATAL_ERROR "${DUVA_ATTR_HEADER}: ${_name} has no \"(type) meaning\" comment directly above it")
    endif()
    string(TOLOWER "${_key}" _lkey)
    if(_lkey IN_LIST _keys)
      message(FATAL_ERROR "${DUVA_ATTR_HEADER}: the key of ${_name} is given twice")
    endif()
    list(APPEND _keys "${_lkey}")
    set(_row "DUVA_ATTR_ROW(${_name}, ${_type}")
    foreach(_d IN LISTS _desc)
      string(REPLACE "<semicolon>" ";" _d "${_d}")
      string(LENGTH "${_d}" _len)
      if(_len GREATER 54)
        message(FATAL_ERROR "${DUVA_ATTR_HEADER}: a description line of ${_name} is longer than 54 characters")
      endif()
      string(REPLACE "\\" "\\\\" _d "${_d}")
      string(REPLACE "\"" "\\\"" _d "${_d}")
      string(APPEND _row ", \"${_d}\"")
    endforeach()
    string(APPEND _rows "${_row})\n")
    math(EXPR _count "${_count} + 1")
    set(_in_entry OFF)
  else()
    set(_in_entry OFF)
  endif()
endforeach()

set(_out ${PROJECT_BINARY_DIR}/generated/duva_attr_table.h)
file(WRITE ${_out}.tmp
  "// Generated from include/duva_attributes.h by cmake/DuvaAttributes.cmake: do not edit.\n"
  "// One row per attribute, in the header's order: name, data type, description lines.\n"
  "#define DUVA_ATTR_COUNT ${_count}\n"
  "${_rows}")
# Rewritten only when the rows change, so an unrelated edit of the header
# does not rebuild the dictionary.
configure_file(${_out}.tmp ${_out} COPYONLY)
