# How a framework and its components become part of the build.
#
# A framework lives in src/mca/<fw>/ and declares itself in
# src/mca/<fw>/CMakeLists.txt (added to the list in src/mca/CMakeLists.txt):
#
#     duva_add_framework(pcompress
#       SOURCES base/pcompress_base_frame.cc base/pcompress_base_fns.cc)
#     duva_add_component(pcompress zlib PLUGIN
#       SOURCES zlib/pcompress_zlib.cc zlib/pcompress_zlib_component.cc
#       LIBRARIES ZLIB::ZLIB)
#
# Paths are relative to that directory. The framework's sources (its base)
# always go into the library. Components are declared in the order their
# framework lists them; each one has
#   - <comp>/<fw>_<comp>_component.cc, which defines the record
#     mca_<fw>_<comp>_component (exported with DUVA_MCA_COMPONENT_EXPORT),
#   - <comp>/<fw>_<comp>.h, which declares that record (HEADER names another
#     header when needed).
# A component marked PLUGIN can also be built as the loadable plug-in
# mca_<fw>_<comp>.so: listing "<fw>_<comp>" in the cache variable
# DUVA_MCA_PLUGINS builds it that way (installed in the package library
# directory) instead of into the library; LIBRARIES are what the plug-in
# links besides the library. A plug-in resolves the library's
# names through the shared library, so whatever it calls must be exported
# (DUVA_EXPORT / DUVA_INTERNAL_EXPORT).
#
# For every framework the build generates
#     <build>/generated/mca/<fw>/base/static_components.h
# defining mca_<fw>_base_static_components[], the records of the components
# built in, in declaration order, ending with NULL. The framework's record
# file, base/<fw>_base_frame.cc, includes it (and is the only file that
# does) and passes the array to DUVA_MCA_BASE_FRAMEWORK_DECLARE.
#
# Every .cc file below src/ must be claimed by the core list in
# src/CMakeLists.txt, a framework or a component: configuring fails naming any
# file that is not, so a new file is never silently left out.

set(DUVA_MCA_PLUGINS "" CACHE STRING
    "Components built as loadable plug-ins instead of into the library, as <framework>_<component> (for example pcompress_zlib)")

# Records source files as part of the library, for the unclaimed-file check.
function(duva_claim_sources)
  set_property(GLOBAL APPEND PROPERTY DUVA_CLAIMED_SOURCES ${ARGN})
endfunction()

function(_duva_absolute_sources out)
  set(result "")
  foreach(s ${ARGN})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${abs})
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: no source file ${s}")
    endif()
    list(APPEND result ${abs})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# duva_add_framework(<fw> SOURCES <file>...)
function(duva_add_framework fw)
  cmake_parse_arguments(F "" "" "SOURCES" ${ARGN})
  get_property(known GLOBAL PROPERTY DUVA_FRAMEWORKS)
  if(fw IN_LIST known)
    message(FATAL_ERROR "framework ${fw} is declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY DUVA_FRAMEWORKS ${fw})
  set_property(GLOBAL PROPERTY DUVA_FRAMEWORK_${fw}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY DUVA_FRAMEWORK_${fw}_COMPONENTS "")
  _duva_absolute_sources(sources ${F_SOURCES})
  target_sources(procmgmt_objects PRIVATE ${sources})
  duva_claim_sources(${sources})
  # The list is written once the framework's file has declared all its
  # components (a deferred call expands its arguments late, hence EVAL).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _duva_write_component_list ${fw})")
endfunction()

# duva_add_component(<fw> <comp> SOURCES <file>... [PLUGIN] [HEADER <file>]
#                    [LIBRARIES <lib>...])
function(duva_add_component fw comp)
  cmake_parse_arguments(C "PLUGIN" "HEADER" "SOURCES;LIBRARIES" ${ARGN})
  get_property(known GLOBAL PROPERTY DUVA_FRAMEWORKS)
  if(NOT fw IN_LIST known)
    message(FATAL_ERROR "component ${fw}/${comp}: declare the framework ${fw} first")
  endif()
  _duva_absolute_sources(sources ${C_SOURCES})
  set(record_file ${CMAKE_CURRENT_SOURCE_DIR}/${comp}/${fw}_${comp}_component.cc)
  if(NOT record_file IN_LIST sources)
    message(FATAL_ERROR "component ${fw}/${comp}: its record belongs in ${comp}/${fw}_${comp}_component.cc")
  endif()
  if(NOT C_HEADER)
    set(C_HEADER ${comp}/${fw}_${comp}.h)
  endif()
  file(RELATIVE_PATH header ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/${C_HEADER})
  duva_claim_sources(${sources})
  set_property(GLOBAL PROPERTY DUVA_COMPONENT_${fw}_${comp}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY DUVA_COMPONENT_${fw}_${comp}_LIBRARIES ${C_LIBRARIES})

  if("${fw}_${comp}" IN_LIST DUVA_MCA_PLUGINS)
    if(NOT C_PLUGIN)
      message(FATAL_ERROR "component ${fw}/${comp} cannot be built as a plug-in")
    endif()
    duva_add_plugin(${fw} ${comp} SOURCES ${sources})
    target_link_libraries(plugin_${fw}_${comp} PRIVATE ${C_LIBRARIES})
  else()
    target_sources(procmgmt_objects PRIVATE ${sources})
    set_property(GLOBAL APPEND PROPERTY DUVA_FRAMEWORK_${fw}_COMPONENTS "${comp}|${header}")
  endif()
endfunction()

function(_duva_write_component_list fw)
  get_property(entries GLOBAL PROPERTY DUVA_FRAMEWORK_${fw}_COMPONENTS)
  set(includes "")
  set(records "")
  foreach(entry ${entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 comp)
    list(GET parts 1 header)
    string(APPEND includes "#include \"${header}\"\n")
    string(APPEND records "    duva_mca_base_component_of(mca_${fw}_${comp}_component),\n")
  endforeach()
  set(text "/* Generated by the build from src/mca/${fw}/CMakeLists.txt: do not edit.
 * The components built into the library, in declaration order. Included by
 * the framework's record file only. */
#include \"mca/mca.h\"
${includes}
static constinit const duva_mca_base_component_t *mca_${fw}_base_static_components[] = {
${records}    nullptr};
")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/mca/${fw}/base/static_components.h
       CONTENT "${text}" @ONLY)
endfunction()

# Writes <build>/generated/mca/frameworks.h, the record of every framework
# declared, in declaration order and ending with NULL, for the code that
# walks them all (src/mca/base/mca_base_framework.cc). Called once every
# framework is declared.
function(duva_write_framework_list)
  get_property(fws GLOBAL PROPERTY DUVA_FRAMEWORKS)
  set(decls "")
  set(records "")
  foreach(fw ${fws})
    string(APPEND decls "extern duva_mca_base_framework_t duva_${fw}_base_framework;\n")
    string(APPEND records "    &duva_${fw}_base_framework,\n")
  endforeach()
  set(text "/* Generated by the build from src/mca/CMakeLists.txt: do not edit.
 * Every framework of this build, in declaration order. */
#include \"mca/base/mca_base_framework.h\"

extern \"C\" {
${decls}}

static constinit duva_mca_base_framework_t *const duva_mca_base_framework_list[] = {
${records}    nullptr};
")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/mca/frameworks.h
       CONTENT "${text}" @ONLY)
endfunction()

# Fails the configuration when a .cc file below src/ is part of nothing.
function(duva_check_claimed_sources)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cc)
  get_property(claimed GLOBAL PROPERTY DUVA_CLAIMED_SOURCES)
  set(missing "")
  foreach(f ${all})
    if(NOT f IN_LIST claimed)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      string(APPEND missing "  ${rel}\n")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "source files that no framework, component or core list declares "
                        "(see cmake/DuvaComponent.cmake):\n${missing}")
  endif()
endfunction()
