# Run by the test install_relocated_consumers (see extra.cmake):
#   1. installs the build into WORK_DIR/stage and moves that to WORK_DIR/moved;
#   2. builds examples/consumer-pkgconfig with the compile line pkg-config
#      gives for the moved prefix, runs it, and expects a status text and a
#      help text rendered from the moved prefix's help files (and only the
#      file name and topic once those files are gone);
#   3. configures and builds examples/consumer-cmake with find_package
#      against the moved prefix, with the shared and with the static
#      library, and runs both;
#   4. checks that the installed plug-ins carry the file names the
#      component repository looks for, and (without sanitizers) that no
#      path of the source or build tree is compiled into the installed
#      library.
cmake_minimum_required(VERSION 3.25)

function(run what)
  cmake_parse_arguments(R "" "OUTPUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  set(extra "")
  if(R_WORKING_DIRECTORY)
    set(extra WORKING_DIRECTORY ${R_WORKING_DIRECTORY})
  endif()
  execute_process(COMMAND ${R_COMMAND} ${extra}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${R_COMMAND}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_in text needle what)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: \"${needle}\" missing from:\n${text}")
  endif()
endfunction()

set(stage ${WORK_DIR}/stage)
set(prefix ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# 1. Install, then move the whole prefix.
run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
file(RENAME ${stage} ${prefix})
foreach(f ${LIBDIR}/pkgconfig/procmgmt.pc ${LIBDIR}/cmake/procmgmt/procmgmtConfig.cmake
          ${LIBDIR}/cmake/procmgmt/procmgmtConfigVersion.cmake ${DATADIR}/duva/help-duva-util.txt
          ${DATADIR}/doc/procmgmt/LICENSE include/duva.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# 2. pkg-config.
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" COMMAND ${pc_env} ${PKG_CONFIG} --cflags --libs procmgmt OUTPUT pc_flags)
run("pkg-config libdir" COMMAND ${pc_env} ${PKG_CONFIG} --variable=libdir procmgmt OUTPUT pc_libdir)
string(STRIP "${pc_flags}" pc_flags)
string(STRIP "${pc_libdir}" pc_libdir)
expect_in("${pc_flags}" "${prefix}/" "pkg-config flags name the moved prefix")
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(san_flags UNIX_COMMAND "${SANITIZE_FLAGS}")
set(consumer ${WORK_DIR}/consumer-pkgconfig)
run("compiling the pkg-config consumer"
    COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${san_flags}
            ${SOURCE_DIR}/examples/consumer-pkgconfig/consumer.c ${pc_flags}
            -Wl,-rpath,${pc_libdir} -o ${consumer})
run("running the pkg-config consumer" COMMAND ${consumer} OUTPUT out)
expect_in("${out}" "status -46 is NOT-FOUND" "pkg-config consumer")
expect_in("${out}" "A directory could not be created:" "help text from the installed files")
expect_in("${out}" "  Directory: /no/such/dir" "help text arguments")
# Without the installed help files the library names file and topic only:
# the text above came from the moved prefix, not from anywhere else.
file(RENAME ${prefix}/${DATADIR}/duva ${prefix}/${DATADIR}/duva.away)
run("running the pkg-config consumer without help files" COMMAND ${consumer} OUTPUT out)
file(RENAME ${prefix}/${DATADIR}/duva.away ${prefix}/${DATADIR}/duva)
string(FIND "${out}" "A directory could not be created:" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "help text found without the installed help files:\n${out}")
endif()
expect_in("${out}" "mkdir-failed" "the line naming the missing topic")

# 3. find_package.
set(cmake_build ${WORK_DIR}/consumer-cmake)
run("configuring the CMake consumer"
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer-cmake -B ${cmake_build}
            -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}"
            "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}"
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run("building the CMake consumer" COMMAND ${CMAKE_COMMAND} --build ${cmake_build})
foreach(program consumer consumer_static)
  run("running the CMake ${program}" COMMAND ${cmake_build}/${program} -46 0 OUTPUT out)
  expect_in("${out}" "status -46 is NOT-FOUND\nstatus 0 is SUCCESS\n" "CMake ${program}")
endforeach()

# 4. Plug-ins, and no build paths in the library.
string(REPLACE "," ";" plugins "${PLUGINS}")
foreach(p ${plugins})
  if(NOT EXISTS ${prefix}/${LIBDIR}/duva/mca_${p}.so)
    message(FATAL_ERROR "plug-in ${p} not installed as ${LIBDIR}/duva/mca_${p}.so")
  endif()
endforeach()
if(SANITIZE_FLAGS STREQUAL "")
  file(GLOB libs ${prefix}/${LIBDIR}/libprocmgmt.so.*.*)
  foreach(lib ${libs})
    # The strings of the loaded image; the debug sections may name the
    # sources.
    run("reading ${lib}" COMMAND objcopy -O binary --only-section=.rodata
        --only-section=.data --only-section=.data.rel.ro ${lib} ${WORK_DIR}/image.bin)
    foreach(tree ${SOURCE_DIR} ${BUILD_DIR})
      string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" pattern "${tree}")
      file(STRINGS ${WORK_DIR}/image.bin found REGEX "${pattern}")
      if(found)
        message(FATAL_ERROR "${lib} holds a path of the tree it was built in: ${found}")
      endif()
    endforeach()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed, moved and consumed through pkg-config and find_package")
