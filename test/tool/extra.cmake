# The tool tests run the real duva_host program as the tools' server, and
# the toolquery example against it.
target_sources(test_tool PRIVATE ${PROJECT_SOURCE_DIR}/test/host/host_run.cc)
add_dependencies(test_tool duva_host)
target_compile_definitions(test_tool PRIVATE DUVA_HOST_PROGRAM="$<TARGET_FILE:duva_host>")
add_dependencies(test_tool toolquery)
target_compile_definitions(test_tool PRIVATE DUVA_TOOLQUERY_PROGRAM="$<TARGET_FILE:toolquery>")
# The output-pulling tool test runs the host tests' line writer as the job
# (test/host/extra.cmake, read before this file).
add_dependencies(test_tool host_iof_client)
target_compile_definitions(test_tool PRIVATE DUVA_IOF_CLIENT_PROGRAM="$<TARGET_FILE:host_iof_client>")
