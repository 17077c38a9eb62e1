# duva_add_plugin(<framework> <component>
#                 SOURCES <file>...
#                 [TARGET <name>]               default plugin_<framework>_<component>
#                 [DEFINITIONS <def>...]
#                 [OUTPUT_DIRECTORY <dir>]
#                 [RESOLVE_FROM_PROGRAM]        link nothing: the library's names
#                                               come from the program that loads it
#                 [NO_INSTALL])
#
# Builds one component as the loadable plug-in mca_<framework>_<component>.so,
# the file name the component repository looks for. The component's source is
# the same one that can be built into the library; the record it defines is
# found under the name "mca_<framework>_<component>_component". Installed
# plug-ins go to the package library directory (pkglibdir), the system entry
# of the default component path.
function(duva_add_plugin framework component)
  cmake_parse_arguments(P "RESOLVE_FROM_PROGRAM;NO_INSTALL" "TARGET;OUTPUT_DIRECTORY"
                        "SOURCES;DEFINITIONS" ${ARGN})
  if(P_TARGET)
    set(target ${P_TARGET})
  else()
    set(target plugin_${framework}_${component})
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME mca_${framework}_${component})
  if(P_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIRECTORY})
  endif()
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${target} PRIVATE ${P_DEFINITIONS})
  duva_set_warnings(${target})
  # A plug-in exports its record only: everything else of it stays its own,
  # so it never clashes with a built-in copy of the same component.
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT P_RESOLVE_FROM_PROGRAM)
    # Every name the plug-in uses must be one the shared library exports.
    target_link_libraries(${target} PRIVATE procmgmt)
    duva_link_no_undefined(${target})
  endif()
  if(NOT P_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/duva)
  endif()
endfunction()
