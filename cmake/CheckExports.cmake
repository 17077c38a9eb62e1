# Fails unless the shared library exports exactly the names listed in the
# exports file (comment lines start with "#"), and no C++ name at all.
# Run as: cmake -DLIB=<path> -DEXPORTS=<list file> -P CheckExports.cmake
# With -DUPDATE=ON it rewrites the list from the library instead.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND nm -D --defined-only ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line ${lines})
  # Version-node symbols (type A) are not names of the library.
  if(line MATCHES "^[0-9a-f]+ [B-Zb-z] ([^@ ]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
list(REMOVE_DUPLICATES exported)

set(problems "")
foreach(sym ${exported})
  if(sym MATCHES "^_Z")
    string(APPEND problems "  C++ name exported: ${sym}\n")
  endif()
endforeach()

file(STRINGS ${EXPORTS} header REGEX "^#")
if(UPDATE)
  string(JOIN "\n" text ${header} ${exported})
  file(WRITE ${EXPORTS} "${text}\n")
  return()
endif()

file(STRINGS ${EXPORTS} expected REGEX "^[A-Za-z_]")
foreach(sym ${exported})
  if(NOT sym IN_LIST expected)
    string(APPEND problems "  exported but not listed: ${sym}\n")
  endif()
endforeach()
foreach(sym ${expected})
  if(NOT sym IN_LIST exported)
    string(APPEND problems "  listed but not exported: ${sym}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "the exports of ${LIB} differ from ${EXPORTS}:\n${problems}"
                      "Mark what the library means to export (DUVA_EXPORT, "
                      "DUVA_INTERNAL_EXPORT, DUVA_MCA_COMPONENT_EXPORT) and list it there.")
endif()
