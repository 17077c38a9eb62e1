# The programming-model, fabric and GPU components that are delivered as
# plug-ins, built as plug-ins from the sources they are built into the
# library with. They link nothing: the library's names come from the test
# program, as they come from the shared library in an installation.
set(launch_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/launch_plugins)
foreach(plugin pmdl_zena pmdl_mpich pnet_nvd pnet_usnic pgpu_amd pgpu_intel pgpu_nvd)
  string(REPLACE "_" ";" parts ${plugin})
  list(GET parts 0 fw)
  list(GET parts 1 comp)
  get_property(sources GLOBAL PROPERTY DUVA_COMPONENT_${fw}_${comp}_SOURCES)
  duva_add_plugin(${fw} ${comp}
    TARGET test_plugin_${plugin}
    SOURCES ${sources}
    OUTPUT_DIRECTORY ${launch_plugin_dir}
    RESOLVE_FROM_PROGRAM NO_INSTALL)
  add_dependencies(test_mca_pnet test_plugin_${plugin})
endforeach()
target_compile_definitions(test_mca_pnet PRIVATE LAUNCH_PLUGIN_DIR="${launch_plugin_dir}")
