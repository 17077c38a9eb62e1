# The vfs and lustre components built as plug-ins from the sources they are
# built into the library with. Each file must carry its component record
# under the name the component repository looks for; the files are checked
# as they are, since loading them into a program that has the same
# components built in would define every name twice.
foreach(component vfs lustre)
  get_property(sources GLOBAL PROPERTY DUVA_COMPONENT_pstrg_${component}_SOURCES)
  duva_add_plugin(pstrg ${component}
    TARGET test_plugin_pstrg_${component}
    SOURCES ${sources}
    OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/pstrg_plugins
    RESOLVE_FROM_PROGRAM NO_INSTALL)
  add_dependencies(test_mca_pstrg test_plugin_pstrg_${component})
  add_test(NAME pstrg_plugin_${component}_exports_its_record
           COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:test_plugin_pstrg_${component}>
                   -DSYMBOL=mca_pstrg_${component}_component
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_plugin_record.cmake)
  set_tests_properties(pstrg_plugin_${component}_exports_its_record PROPERTIES TIMEOUT 60)
endforeach()
