# The vfs and lustre plug-ins as the component repository would load them,
# built for the test program (whose exported names they resolve against).
set(pstrg_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/pstrg_plugins)
foreach(component vfs lustre)
  duva_add_plugin(pstrg ${component}
    TARGET test_plugin_pstrg_${component}
    SOURCES ${PROJECT_SOURCE_DIR}/src/mca/pstrg/${component}/pstrg_${component}.cc
            ${PROJECT_SOURCE_DIR}/src/mca/pstrg/${component}/pstrg_${component}_component.cc
    OUTPUT_DIRECTORY ${pstrg_plugin_dir}
    RESOLVE_FROM_PROGRAM NO_INSTALL)
  add_dependencies(test_mca_pstrg test_plugin_pstrg_${component})
endforeach()
target_compile_definitions(test_mca_pstrg PRIVATE PSTRG_PLUGIN_DIR="${pstrg_plugin_dir}")
