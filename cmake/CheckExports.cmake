# Fails when the shared library exports a name that is not the library's own:
# public calls (DUVa_*), library names (duva_*, duva::, and the wire versions'
# own duva3_, duva4_, duva41_ ...), component records
# (mca_*). Run as: cmake -DLIB=<path> -P CheckExports.cmake
execute_process(COMMAND nm -D --defined-only -C ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(bad "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.*)$")
    set(sym "${CMAKE_MATCH_1}")
    if(NOT sym MATCHES "^(DUVa_|duva_|duva[0-9]+_|duva::|mca_)")
      string(APPEND bad "  ${sym}\n")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "unexpected exported symbols in ${LIB}:\n${bad}")
endif()
