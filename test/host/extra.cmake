# The host tests run the real duva_host program, and test its operations
# table in-process.
target_sources(test_host PRIVATE ${PROJECT_SOURCE_DIR}/host/host_table.cc
  ${CMAKE_CURRENT_LIST_DIR}/host_run.cc)
add_dependencies(test_host duva_host)
target_compile_definitions(test_host PRIVATE DUVA_HOST_PROGRAM="$<TARGET_FILE:duva_host>")
add_dependencies(test_host hello putgetdemo)
target_compile_definitions(test_host PRIVATE DUVA_HELLO_PROGRAM="$<TARGET_FILE:hello>"
  DUVA_PUTGETDEMO_PROGRAM="$<TARGET_FILE:putgetdemo>")
