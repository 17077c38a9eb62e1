# The static library users link (libprocmgmt.a, installed and exported as
# procmgmt::procmgmt_static) is an archive of one relocatable object that
# holds the library and the pieces of the C++ runtime (libstdc++.a) the
# library calls, with every symbol local to it except the names the shared
# library exports (DUVa_*, the component records, and the internal names of
# cmake/libprocmgmt.exports that plug-ins call).
#
# A program linked with it therefore needs neither libstdc++ nor libm at run
# time: a C program does not load them, which spares the dynamic loader
# their mapping and symbol binding and the process their resident pages. A
# C++ program keeps its own runtime beside the library's private copy; the
# two share nothing (no name of the copy is visible), so each throws and
# catches its own exceptions, and each allocates with its own operator new
# (a program's replacement of operator new does not reach the library). The
# unwinder the runtime calls (libgcc_eh.a, the static form of libgcc_s) is
# carried too, so that a program the driver links as needed does not load
# libgcc_s for the library's sake: each copy unwinds the exceptions its own
# runtime throws, finding every frame's unwind table through the loader, and
# calls each frame's own personality routine.
#
# The runtime's code a client runs is placed with the library's
# (cmake/client_code.txt names both), so that what a client touches stays
# together. COMDAT groups are dissolved (--force-group-allocation): a group
# left in the object could be discarded by a program's link in favour of
# the program's own copy of the same inline function, while the object's
# local references still point into it.
#
# The in-tree programs (tests, benchmarks, examples, the stand-in host) call
# the library's internal functions, so they link procmgmt_static, the same
# objects as a plain archive (libprocmgmt_internal.a).
#
# Sanitizer builds bundle the library alone: their runtimes intercept the C++
# runtime's allocation and exception functions, which a private copy would
# bypass. Such a program links the C++ runtime as before.
#
#   duva_bundle_static_library(<target> <objects target> <keep file>)
# <keep file> lists the names that stay global, one pattern a line.
function(duva_bundle_static_library target objects_target keep_file)
  set(dir ${PROJECT_BINARY_DIR}/bundle)
  set(object ${dir}/procmgmt.o)
  set(objects_rsp ${dir}/objects.rsp)
  file(GENERATE OUTPUT ${objects_rsp} CONTENT "$<JOIN:$<TARGET_OBJECTS:${objects_target}>,\n>\n")
  set(DUVA_BUNDLED_RUNTIME "" PARENT_SCOPE)
  set(DUVA_BUNDLED_UNWINDER "" PARENT_SCOPE)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_LINKER OR NOT CMAKE_NM OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # No tools to make the object: the plain archive, under the same name.
    add_library(${target} STATIC $<TARGET_OBJECTS:${objects_target}>)
    return()
  endif()
  set(runtime "")
  if(DUVA_SANITIZE STREQUAL "")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
      set(runtime "")
    endif()
  endif()
  set(unwinder "")
  if(NOT runtime STREQUAL "")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_eh.a
                    OUTPUT_VARIABLE unwinder OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${unwinder}" OR NOT EXISTS "${unwinder}")
      set(unwinder "")
    endif()
  endif()
  set(DUVA_BUNDLED_RUNTIME "${runtime}" PARENT_SCOPE)
  set(DUVA_BUNDLED_UNWINDER "${unwinder}" PARENT_SCOPE)
  duva_client_code_rename_file(rename_rsp)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -DLINKER=${CMAKE_LINKER} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM}
            -DOBJECTS_RSP=${objects_rsp} -DRUNTIME=${runtime} -DUNWINDER=${unwinder}
            -DKEEP=${keep_file}
            -DRENAME=${rename_rsp} -DOUT=${object}
            -P ${PROJECT_SOURCE_DIR}/cmake/DuvaBundleObject.cmake
    DEPENDS ${objects_target} $<TARGET_OBJECTS:${objects_target}> ${objects_rsp} ${keep_file}
            ${rename_rsp} ${runtime} ${unwinder} ${PROJECT_SOURCE_DIR}/cmake/DuvaBundleObject.cmake
    COMMENT "Bundling the library and its C++ runtime into one object"
    VERBATIM)
  add_library(${target} STATIC ${object})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
endfunction()
