# Sources below src/ that are not part of libprocmgmt: they are built only
# into the separately built libraries and objects of
# DuvaSeparateLibraries.cmake.

# The command-line parameter options, the component comparison and the
# command-line parser they use: libcomparch only.
set(DUVA_COMPARCH_SOURCES
    ${PROJECT_SOURCE_DIR}/src/util/cmd_line.cc
    ${PROJECT_SOURCE_DIR}/src/mca/base/mca_base_cmd_line.cc
    ${PROJECT_SOURCE_DIR}/src/mca/base/mca_base_component_compare.cc)

# Separate base objects: the ring buffer, the multi-thread wait and the
# process-statistics framework with its test component.
set(DUVA_RING_BUFFER_SOURCES ${PROJECT_SOURCE_DIR}/src/class/duva_ring_buffer.cc)
set(DUVA_WAIT_SYNC_SOURCES ${PROJECT_SOURCE_DIR}/src/threads/wait_sync.cc)
file(GLOB_RECURSE DUVA_PSTAT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/mca/pstat/*.cc)

set(DUVA_SEPARATE_SOURCES ${DUVA_COMPARCH_SOURCES} ${DUVA_RING_BUFFER_SOURCES}
    ${DUVA_WAIT_SYNC_SOURCES} ${DUVA_PSTAT_SOURCES})
