# Run by the test embedding_launcher (see extra.cmake): installs the build
# into WORK_DIR/stage, moves that to WORK_DIR/moved, builds the embedding
# guide's launcher (examples/embedding-launcher, docs/embedding.md) with the
# compile line pkg-config gives for the moved prefix, and runs jobs with it:
# the installed examples (every rank joins, reads the others' data and
# leaves; exit 0), and a program whose ranks exit 3 (exit 3).
cmake_minimum_required(VERSION 3.25)

function(run what)
  cmake_parse_arguments(R "" "OUTPUT;RESULT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 120)
  if(R_RESULT)
    set(${R_RESULT} "${rc}" PARENT_SCOPE)
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${R_COMMAND}\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}${err}" PARENT_SCOPE)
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
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
file(RENAME ${stage} ${prefix})

set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" COMMAND ${pc_env} ${PKG_CONFIG} --cflags --libs procmgmt OUTPUT pc_flags)
run("pkg-config libdir" COMMAND ${pc_env} ${PKG_CONFIG} --variable=libdir procmgmt
    OUTPUT pc_libdir)
string(STRIP "${pc_flags}" pc_flags)
string(STRIP "${pc_libdir}" pc_libdir)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(san_flags UNIX_COMMAND "${SANITIZE_FLAGS}")
set(launcher ${WORK_DIR}/launcher)
run("compiling the launcher"
    COMMAND ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -pedantic ${san_flags}
            ${SOURCE_DIR}/examples/embedding-launcher/launcher.c ${pc_flags}
            -Wl,-rpath,${pc_libdir} -o ${launcher})

set(job_env ${CMAKE_COMMAND} -E env DUVA_SERVER_TMPDIR=${WORK_DIR}/tmp
    DUVA_SYSTEM_TMPDIR=${WORK_DIR}/tmp)
set(examples ${prefix}/${LIBEXECDIR}/procmgmt/examples)
run("hello under the launcher" COMMAND ${job_env} ${launcher} 3 ${examples}/hello OUTPUT out)
foreach(rank 0 1 2)
  expect_in("${out}" "Hello from rank ${rank} of 3 in job launcher-" "hello under the launcher")
endforeach()
run("putgetdemo under the launcher" COMMAND ${job_env} ${launcher} 2 ${examples}/putgetdemo
    OUTPUT out)
expect_in("${out}" "Ghex for launcher-" "putgetdemo under the launcher")
string(FIND "${out}" "failed" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "putgetdemo under the launcher:\n${out}")
endif()
run("a failing job" RESULT rc OUTPUT out
    COMMAND ${job_env} ${launcher} 2 /bin/sh -c "exit 3")
if(NOT rc EQUAL 3)
  message(FATAL_ERROR "a job whose ranks exit 3 gave ${rc}:\n${out}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "the embedding guide's launcher ran its jobs from the moved prefix")
