# The zlib component built as a plug-in from the same sources as its
# built-in form. It links nothing: the library's names come from the test
# program, as they would come from the shared library in an installation.
get_property(zlib_sources GLOBAL PROPERTY DUVA_COMPONENT_pcompress_zlib_SOURCES)
get_property(zlib_libraries GLOBAL PROPERTY DUVA_COMPONENT_pcompress_zlib_LIBRARIES)
set(pcompress_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/pcompress_plugins)
duva_add_plugin(pcompress zlib
  TARGET test_plugin_pcompress_zlib
  SOURCES ${zlib_sources}
  OUTPUT_DIRECTORY ${pcompress_plugin_dir}
  RESOLVE_FROM_PROGRAM NO_INSTALL)
target_link_libraries(test_plugin_pcompress_zlib PRIVATE ${zlib_libraries})
add_dependencies(test_mca_pcompress test_plugin_pcompress_zlib)
target_compile_definitions(test_mca_pcompress PRIVATE
  PCOMPRESS_PLUGIN_DIR="${pcompress_plugin_dir}")
