# The libraries and objects built beside libprocmgmt (sources listed in
# DuvaSeparateSources.cmake). None of them is linked into libprocmgmt, and
# none defines a name that libprocmgmt defines: a program may link either
# shared library together with libprocmgmt and every name has one
# definition in the process.

# Compiles like the library's own sources (same include paths and
# definitions), without its objects.
function(duva_separate_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PUBLIC
    $<TARGET_PROPERTY:procmgmt_objects,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PUBLIC
    $<TARGET_PROPERTY:procmgmt_objects,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${target} PUBLIC Threads::Threads)
  # As in the library, only what is marked leaves a shared library built
  # from these objects.
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  duva_set_warnings(${target})
endfunction()

function(duva_separate_shared target map)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  duva_link_no_undefined(${target})
endfunction()

# Installed in the project's own library directory: no program needs them,
# and they link libprocmgmt from the directory above.
function(duva_separate_install target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${DUVA_SIDE_RPATH}")
  install(TARGETS ${target} LIBRARY DESTINATION ${DUVA_SIDE_LIBDIR})
endfunction()

# libcomparch: the component architecture as a library of its own, with the
# command-line parameter options and the component comparison that only it
# holds. The component architecture and the runtime core it stands on are
# libprocmgmt's, linked rather than copied: a second copy in one process
# would keep a second parameter registry and component repository.
duva_separate_objects(duva_comparch_objects ${DUVA_COMPARCH_SOURCES})
add_library(comparch SHARED $<TARGET_OBJECTS:duva_comparch_objects>)
target_link_libraries(comparch PUBLIC procmgmt)
duva_separate_shared(comparch ${PROJECT_SOURCE_DIR}/cmake/libcomparch.map)
duva_separate_install(comparch)

# libevloop: the event library with the library's event wrappers and global
# classes. It brings libevent (with its thread locking) and takes the
# wrappers and classes from libprocmgmt, for the same reason: one copy of
# the global records per process.
set(DUVA_EVLOOP_SOURCE ${PROJECT_BINARY_DIR}/generated/evloop.c)
file(CONFIGURE OUTPUT ${DUVA_EVLOOP_SOURCE} CONTENT
     "/* libevloop holds no code of its own: see DuvaSeparateLibraries.cmake. */\n")
add_library(evloop SHARED ${DUVA_EVLOOP_SOURCE})
target_link_libraries(evloop PUBLIC PkgConfig::LIBEVENT procmgmt)
# Keep the dependencies recorded although nothing in the library calls them.
target_link_options(evloop PRIVATE "LINKER:--no-as-needed")
duva_separate_shared(evloop ${PROJECT_SOURCE_DIR}/cmake/libevloop.map)
# libevloop defines no name of its own (it brings libevent and takes the
# rest from libprocmgmt), so there is nothing to link it for: it is built
# and tested here, and not installed.

duva_separate_objects(duva_ring_buffer_objects ${DUVA_RING_BUFFER_SOURCES})
duva_separate_objects(duva_wait_sync_objects ${DUVA_WAIT_SYNC_SOURCES})
duva_separate_objects(duva_pstat_objects ${DUVA_PSTAT_SOURCES})
