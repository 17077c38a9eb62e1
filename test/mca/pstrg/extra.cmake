# The vfs and lustre plug-ins carry their component records under the
# names the component repository looks for. They are checked in the files
# themselves: loading them into a test program that has the same
# components built in would define every name twice.
foreach(component vfs lustre)
  add_test(NAME pstrg_plugin_${component}_exports_its_record
           COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:plugin_pstrg_${component}>
                   -DSYMBOL=mca_pstrg_${component}_component
                   -P ${CMAKE_CURRENT_LIST_DIR}/check_plugin_record.cmake)
  set_tests_properties(pstrg_plugin_${component}_exports_its_record PROPERTIES TIMEOUT 60)
endforeach()
