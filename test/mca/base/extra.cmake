# The test framework "ftest": its component source is built into the test
# program as the component "builtin" and, with other names, priorities and
# record versions, as plug-ins that the tests copy into a scratch directory
# of the component path. The plug-ins link nothing: they resolve the
# library's names from the test program, which exports them.
set(ftest_plugin_dir ${CMAKE_CURRENT_BINARY_DIR}/mca_base_plugins)
# name, record name, priority, interface minor version
foreach(plugin_def "plug;plug;50;1" "old;old;20;0" "wrong;other;30;1")
  list(GET plugin_def 0 name)
  list(GET plugin_def 1 record)
  list(GET plugin_def 2 priority)
  list(GET plugin_def 3 minor)
  duva_add_plugin(ftest ${name}
    TARGET test_plugin_ftest_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftest_component.cc
    DEFINITIONS FTEST_COMPONENT=${name} FTEST_RECORD_NAME=${record}
                FTEST_PRIORITY=${priority} FTEST_MCA_MINOR=${minor}
    OUTPUT_DIRECTORY ${ftest_plugin_dir}
    RESOLVE_FROM_PROGRAM NO_INSTALL)
  add_dependencies(test_mca_base test_plugin_ftest_${name})
endforeach()
target_sources(test_mca_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ftest_component.cc ${CMAKE_CURRENT_LIST_DIR}/ftest_framework.cc)
target_compile_definitions(test_mca_base PRIVATE FTEST_PLUGIN_DIR="${ftest_plugin_dir}")

# The command-line options and component comparison of libcomparch, tested
# from their objects beside the static library.
target_link_libraries(test_mca_base PRIVATE duva_comparch_objects)
