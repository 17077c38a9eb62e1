# Makes the object of the static library users link (DuvaStaticBundle.cmake):
#   1. one relocatable link of the library's objects and the members of the
#      C++ runtime's archive and of the unwinder's they call, with COMDAT
#      groups dissolved;
#   2. names of the GNU "unique" binding (the runtime's and the headers'
#      static data of templates and inline functions) made weak, since
#      objcopy can make a weak name local but not a unique one;
#   3. every name local but the kept ones, and the sections of the code
#      clients run renamed into their groups (DuvaCodeOrder.cmake).
# Run as: cmake -DLINKER= -DOBJCOPY= -DNM= -DOBJECTS_RSP= [-DRUNTIME=<libstdc++.a>]
#         [-DUNWINDER=<libgcc_eh.a>]
#         -DKEEP=<keep file> -DRENAME=<objcopy options file> -DOUT=<object> -P DuvaBundleObject.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "${cmd} failed (${rc}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(linked ${OUT}.linked)
set(weakened ${OUT}.weak)
run(${LINKER} -r --force-group-allocation -o ${linked} @${OBJECTS_RSP} ${RUNTIME} ${UNWINDER})
run(${NM} ${linked})
string(REGEX MATCHALL "[0-9a-f]+ u [^\n]+" unique "${run_output}")
set(names "")
foreach(line ${unique})
  string(REGEX REPLACE "^[0-9a-f]+ u " "" name "${line}")
  string(APPEND names "${name}\n")
endforeach()
file(WRITE ${OUT}.unique "${names}")
run(${OBJCOPY} --weaken-symbols=${OUT}.unique ${linked} ${weakened})
run(${OBJCOPY} --wildcard --keep-global-symbols=${KEEP} @${RENAME} ${weakened} ${OUT})
file(REMOVE ${linked} ${weakened} ${OUT}.unique)
