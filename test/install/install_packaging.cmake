# Run by the test install_packaging (see extra.cmake): installs the build
# into WORK_DIR/stage, moves that to WORK_DIR/moved, and checks what a
# packager and a user of the installation meet:
#   1. the layout: the stand-in host alone in bin/, the examples under
#      libexec/procmgmt/examples/, only libprocmgmt in the library
#      directory, the separately built libraries in its procmgmt/
#      subdirectory;
#   2. every installed shared library exports names, and each separately
#      built one loads from the moved prefix with all it needs;
#   3. the installed examples run a job under the installed host;
#   4. the version macros of the installed headers give the package's
#      version;
#   5. a CMake consumer of the shared library configures, builds and runs
#      where CMake finds neither pkg-config, libevent, hwloc, libxml2 nor
#      zlib, and the same consumer asking for the static library is refused
#      there with a message naming them.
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

# The names of the regular files in dir (not below it), sorted.
function(files_in dir out)
  file(GLOB entries LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

set(stage ${WORK_DIR}/stage)
set(prefix ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
separate_arguments(san_flags UNIX_COMMAND "${SANITIZE_FLAGS}")

run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
file(RENAME ${stage} ${prefix})

# 1. Layout.
files_in(${prefix}/bin bin_files)
if(NOT bin_files STREQUAL "duva_host")
  message(FATAL_ERROR "bin/ holds ${bin_files}, expected duva_host alone")
endif()
files_in(${prefix}/${LIBEXECDIR}/procmgmt/examples example_files)
if(NOT example_files STREQUAL "groupdemo;hello;jctrldemo;pipereader;pubdemo;putgetdemo;scheddemo;toolquery;topodemo")
  message(FATAL_ERROR "${LIBEXECDIR}/procmgmt/examples holds ${example_files}")
endif()
files_in(${prefix}/${LIBDIR} lib_files)
foreach(f ${lib_files})
  if(NOT f MATCHES "^libprocmgmt\\.(a|so)")
    message(FATAL_ERROR "${LIBDIR}/ holds ${f}: only libprocmgmt belongs there")
  endif()
endforeach()
files_in(${prefix}/${LIBDIR}/procmgmt side_files)
set(side_libs "")
foreach(name comparch kelocore kvscan helptext)
  if(NOT "lib${name}.so.${VERSION}" IN_LIST side_files)
    message(FATAL_ERROR "lib${name} not installed in ${LIBDIR}/procmgmt: ${side_files}")
  endif()
  list(APPEND side_libs ${prefix}/${LIBDIR}/procmgmt/lib${name}.so.${VERSION})
endforeach()
if(side_files MATCHES "libevloop")
  message(FATAL_ERROR "libevloop, which defines no name, is installed")
endif()

# 2. Exports, and the separately built libraries loading from the moved
# prefix through their own run path.
file(GLOB_RECURSE shared_libs LIST_DIRECTORIES false ${prefix}/*.so ${prefix}/*.so.*)
foreach(lib ${shared_libs})
  if(IS_SYMLINK ${lib})
    continue()
  endif()
  run("nm ${lib}" COMMAND nm -D --defined-only ${lib} OUTPUT syms)
  if(NOT syms MATCHES "[0-9a-f]+ [A-Za-z] [A-Za-z_]")
    message(FATAL_ERROR "${lib} exports no name")
  endif()
endforeach()
file(WRITE ${WORK_DIR}/load.c [=[
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (NULL == dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) {
            printf("%s\n", dlerror());
            return 1;
        }
    }
    return 0;
}
]=])
run("compiling the loader" COMMAND ${C_COMPILER} ${san_flags} ${WORK_DIR}/load.c -ldl
    -o ${WORK_DIR}/load)
run("loading the separately built libraries" COMMAND ${WORK_DIR}/load ${side_libs})

# 3. The installed examples under the installed host.
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
set(job_env ${CMAKE_COMMAND} -E env DUVA_SERVER_TMPDIR=${WORK_DIR}/tmp
    DUVA_SYSTEM_TMPDIR=${WORK_DIR}/tmp)
run("hello under duva_host" COMMAND ${job_env} ${prefix}/bin/duva_host -n 2 --timeout 60 --
    ${prefix}/${LIBEXECDIR}/procmgmt/examples/hello OUTPUT out)
expect_in("${out}" "Hello from rank 1 of 2" "the installed hello")
run("putgetdemo under duva_host" COMMAND ${job_env} ${prefix}/bin/duva_host -n 2 --timeout 60
    -- ${prefix}/${LIBEXECDIR}/procmgmt/examples/putgetdemo OUTPUT out)
expect_in("${out}" "Ghex for" "the installed putgetdemo")

# 4. Version macros, through the pkg-config compile line.
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config --cflags" COMMAND ${pc_env} ${PKG_CONFIG} --cflags procmgmt OUTPUT pc_cflags)
string(STRIP "${pc_cflags}" pc_cflags)
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
string(REPLACE "." ";" v "${VERSION}")
list(GET v 0 major)
list(GET v 1 minor)
list(GET v 2 release)
file(WRITE ${WORK_DIR}/version.c "#include <duva.h>
#if DUVA_VERSION_MAJOR != ${major} || DUVA_VERSION_MINOR != ${minor} || DUVA_VERSION_RELEASE != ${release}
#error the version macros do not give ${VERSION}
#endif
#if DUVA_NUMERIC_VERSION < 0x050000
#error the numeric version is below 5.0.0
#endif
int version_checked(void) { return DUVA_STD_VERSION_MAJOR * 10 + DUVA_STD_VERSION_MINOR; }
")
run("the version macros" COMMAND ${C_COMPILER} -std=c99 -Wall -Werror ${pc_cflags} -c
    ${WORK_DIR}/version.c -o ${WORK_DIR}/version.o)

# 5. A consumer of the shared library on a machine without the
# dependencies' development files, as CMake sees it: no pkg-config (and an
# empty module path for one found anyway) and no zlib.
set(bare_env ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${WORK_DIR}/no-modules
    --unset=PKG_CONFIG_PATH)
set(bare_flags -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(MAKE_DIRECTORY ${WORK_DIR}/no-modules)
set(bare ${WORK_DIR}/consumer-shared)
run("configuring the shared consumer without development files"
    COMMAND ${bare_env} ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer-cmake -B ${bare}
            ${bare_flags} -DWITH_STATIC=OFF)
run("building the shared consumer" COMMAND ${CMAKE_COMMAND} --build ${bare})
run("running the shared consumer" COMMAND ${bare}/consumer -46 OUTPUT out)
expect_in("${out}" "status -46 is NOT-FOUND" "the shared consumer")
# The same machine refuses the static library, naming what is missing: the
# dependencies were indeed out of CMake's sight above.
run("configuring the static consumer without development files" RESULT rc OUTPUT out
    COMMAND ${bare_env} ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer-cmake
            -B ${WORK_DIR}/consumer-static ${bare_flags} -DWITH_STATIC=ON)
if(rc EQUAL 0)
  message(FATAL_ERROR "the static component was found without development files:\n${out}")
endif()
expect_in("${out}" "procmgmt::procmgmt_static needs the development files of: zlib, pkg-config"
          "the refusal of the static component")

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed layout, exports, examples, version macros and a bare shared consumer")
