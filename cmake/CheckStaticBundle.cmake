# Fails unless the static library users link (cmake/DuvaStaticBundle.cmake)
# defines no global name but those the keep file lets stay global (the
# names the shared library exports), and, where it carries the C++ runtime
# (-DRUNTIME=ON), needs none of the runtime's names, and a C program linked
# with it through the C++ driver (-DPROGRAM=) loads neither libstdc++ nor
# libm.
# Run as: cmake -DARCHIVE=<libprocmgmt.a> -DKEEP=<keep file> [-DRUNTIME=ON
#         -DPROGRAM=<program>] -P CheckStaticBundle.cmake
cmake_minimum_required(VERSION 3.25)

function(symbols out)
  execute_process(COMMAND nm -g ${ARGN} ${ARCHIVE} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${ARCHIVE}")
  endif()
  string(REGEX MATCHALL "[^ \n]+ *\n" names "${text}")
  set(list "")
  foreach(n ${names})
    string(STRIP "${n}" n)
    if(NOT n MATCHES ":$")
      list(APPEND list "${n}")
    endif()
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

file(STRINGS ${KEEP} patterns REGEX "^[A-Za-z_]")
set(regexes "")
foreach(p ${patterns})
  string(REPLACE "*" "[A-Za-z0-9_]*" p "${p}")
  list(APPEND regexes "^${p}$")
endforeach()

set(problems "")
symbols(defined --defined-only)
if(NOT "DUVa_Init" IN_LIST defined)
  string(APPEND problems "  DUVa_Init is not defined\n")
endif()
foreach(name ${defined})
  set(kept FALSE)
  foreach(r ${regexes})
    if(name MATCHES "${r}")
      set(kept TRUE)
      break()
    endif()
  endforeach()
  if(NOT kept)
    string(APPEND problems "  global: ${name}\n")
  endif()
endforeach()

if(RUNTIME)
  # Only what the object needs (U) counts: a weak reference (w) asks for
  # nothing. __cxa_atexit, __cxa_finalize and __cxa_thread_atexit_impl are
  # the C library's.
  execute_process(COMMAND nm --undefined-only ${ARCHIVE} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${ARCHIVE}")
  endif()
  string(REGEX MATCHALL " U [^ \n]+" needed "${text}")
  foreach(name ${needed})
    string(REPLACE " U " "" name "${name}")
    if(name MATCHES "^(_Z|__gxx_|__cxa_)" AND NOT name MATCHES "^__cxa_(atexit|finalize|thread_atexit_impl)$")
      string(APPEND problems "  C++ runtime name needed: ${name}\n")
    endif()
  endforeach()
  execute_process(COMMAND readelf -dW ${PROGRAM} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}")
  endif()
  string(REGEX MATCHALL "\\[lib(stdc\\+\\+|m)\\.so[^]]*\\]" loaded "${dyn}")
  foreach(lib ${loaded})
    string(APPEND problems "  ${PROGRAM} needs ${lib}\n")
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "${ARCHIVE}:\n${problems}")
endif()
