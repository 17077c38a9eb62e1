# The iof components are a library of the runtime environment; the daemon
# the end-to-end test starts is a program of its own.
target_link_libraries(test_velk_mca_iof PRIVATE velk_iof)
add_executable(velk_iof_daemon ${CMAKE_CURRENT_LIST_DIR}/iof_daemon.cc)
target_link_libraries(velk_iof_daemon PRIVATE velk_iof procmgmt_static)
duva_set_warnings(velk_iof_daemon)
add_dependencies(test_velk_mca_iof velk_iof_daemon)
target_compile_definitions(test_velk_mca_iof PRIVATE
  VELK_IOF_DAEMON="$<TARGET_FILE:velk_iof_daemon>")
# The tool that pulls the daemon's children's output from its library.
add_executable(velk_iof_tool ${CMAKE_CURRENT_LIST_DIR}/iof_tool.cc)
target_link_libraries(velk_iof_tool PRIVATE procmgmt_static)
target_include_directories(velk_iof_tool PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(velk_iof_tool)
add_dependencies(test_velk_mca_iof velk_iof_tool)
target_compile_definitions(test_velk_mca_iof PRIVATE
  VELK_IOF_TOOL="$<TARGET_FILE:velk_iof_tool>")
