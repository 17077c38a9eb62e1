# Checks the names the separately built libraries define, against each other
# and against libprocmgmt:
#   - libkvscan defines kelo_util_keyval_ names and no others;
#   - libhelptext and the kelo core define only kelo_ names;
#   - libcomparch and libevloop define no name that libprocmgmt defines, and
#     libprocmgmt defines none of libcomparch's own names;
#   - libprocmgmt neither defines nor needs any kelo_ name: its parameter
#     files never reach the kelo scanner.
# Run as: cmake -DPROCMGMT=<lib> -DCOMPARCH=<lib> -DEVLOOP=<lib> -DKVSCAN=<lib>
#               -DHELPTEXT=<lib> -DKELOCORE=<lib> -P CheckSeparateExports.cmake
cmake_policy(SET CMP0057 NEW)

function(dynamic_symbols lib out)
  execute_process(COMMAND nm -D ${ARGN} ${lib} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line ${lines})
    if(line MATCHES "^[0-9a-f ]+ [A-Za-z] ([^ @]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(failures "")

function(expect_only lib regex)
  dynamic_symbols(${lib} names --defined-only)
  if(NOT names)
    string(APPEND failures "${lib} defines no names\n")
  endif()
  foreach(n ${names})
    if(NOT n MATCHES "${regex}")
      string(APPEND failures "${lib} defines ${n}\n")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

expect_only(${KVSCAN} "^kelo_util_keyval_")
expect_only(${HELPTEXT} "^kelo_")
expect_only(${KELOCORE} "^kelo_")
expect_only(${COMPARCH} "^(duva_mca_base_cmd_line_|duva_mca_base_component_(compare|compatible|to_string)|duva_cmd_line_)")

dynamic_symbols(${KVSCAN} kvscan --defined-only)
if(NOT "kelo_util_keyval_yylex" IN_LIST kvscan OR NOT "kelo_util_keyval_init_buffer" IN_LIST kvscan)
  string(APPEND failures "${KVSCAN} lacks the scanner's calls\n")
endif()

dynamic_symbols(${PROCMGMT} procmgmt --defined-only)
foreach(lib ${COMPARCH} ${EVLOOP})
  dynamic_symbols(${lib} names --defined-only)
  foreach(n ${names})
    if(n IN_LIST procmgmt)
      string(APPEND failures "${lib} and ${PROCMGMT} both define ${n}\n")
    endif()
  endforeach()
endforeach()

dynamic_symbols(${PROCMGMT} procmgmt_all)
foreach(n ${procmgmt_all})
  if(n MATCHES "^kelo_" OR n MATCHES "^duva_mca_base_cmd_line_" OR n MATCHES "^duva_cmd_line_"
     OR n MATCHES "^duva_mca_base_component_(compare|compatible|to_string)")
    string(APPEND failures "${PROCMGMT} names ${n}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "separately built libraries:\n${failures}")
endif()
