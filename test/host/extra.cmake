# The host tests run the real duva_host program, and test its operations
# table in-process.
target_sources(test_host PRIVATE ${PROJECT_SOURCE_DIR}/host/host_table.cc
  ${PROJECT_SOURCE_DIR}/host/host_spawn.cc ${PROJECT_SOURCE_DIR}/host/host_register.cc ${PROJECT_SOURCE_DIR}/host/host_job.cc
  ${PROJECT_SOURCE_DIR}/host/host_child.cc
  ${PROJECT_SOURCE_DIR}/host/host_store.cc
  ${PROJECT_SOURCE_DIR}/host/host_relay.cc ${PROJECT_SOURCE_DIR}/host/host_nodes.cc
  ${CMAKE_CURRENT_LIST_DIR}/host_run.cc)
add_dependencies(test_host duva_host)
target_compile_definitions(test_host PRIVATE DUVA_HOST_PROGRAM="$<TARGET_FILE:duva_host>")
add_dependencies(test_host hello putgetdemo)
target_compile_definitions(test_host PRIVATE DUVA_HELLO_PROGRAM="$<TARGET_FILE:hello>"
  DUVA_PUTGETDEMO_PROGRAM="$<TARGET_FILE:putgetdemo>")
# A client program for the multi-node and departure tests.
add_executable(host_node_client ${CMAKE_CURRENT_LIST_DIR}/node_client.cc)
target_link_libraries(host_node_client PRIVATE procmgmt_static)
target_include_directories(host_node_client PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/test)
duva_set_warnings(host_node_client)
add_dependencies(test_host host_node_client)
target_compile_definitions(test_host PRIVATE
  DUVA_NODE_CLIENT_PROGRAM="$<TARGET_FILE:host_node_client>")
# A client program for the event tests.
add_executable(host_event_client ${CMAKE_CURRENT_LIST_DIR}/event_client.cc)
target_link_libraries(host_event_client PRIVATE procmgmt_static)
target_include_directories(host_event_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(host_event_client)
add_dependencies(test_host host_event_client)
target_compile_definitions(test_host PRIVATE
  DUVA_EVENT_CLIENT_PROGRAM="$<TARGET_FILE:host_event_client>")
# A C client built from the public headers alone (the shared library's
# include directory, nothing of src/) and linked with the shared library:
# it releases what DUVa_Get hands back through duva_value_destruct.
add_executable(host_value_client ${CMAKE_CURRENT_LIST_DIR}/value_client.c)
target_link_libraries(host_value_client PRIVATE procmgmt)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/value_client.c
  PROPERTIES COMPILE_OPTIONS "-std=c11;-pedantic")
duva_set_warnings(host_value_client)
add_dependencies(test_host host_value_client)
target_compile_definitions(test_host PRIVATE
  DUVA_VALUE_CLIENT_PROGRAM="$<TARGET_FILE:host_value_client>")
# A client program for the fabric tests.
add_executable(host_fabric_client ${CMAKE_CURRENT_LIST_DIR}/fabric_client.cc)
target_link_libraries(host_fabric_client PRIVATE procmgmt_static)
target_include_directories(host_fabric_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(host_fabric_client)
add_dependencies(test_host host_fabric_client)
target_compile_definitions(test_host PRIVATE
  DUVA_FABRIC_CLIENT_PROGRAM="$<TARGET_FILE:host_fabric_client>")
# The example programs the examples' tests run.
add_dependencies(test_host topodemo scheddemo pipereader)
target_compile_definitions(test_host PRIVATE DUVA_TOPODEMO_PROGRAM="$<TARGET_FILE:topodemo>"
  DUVA_SCHEDDEMO_PROGRAM="$<TARGET_FILE:scheddemo>"
  DUVA_PIPEREADER_PROGRAM="$<TARGET_FILE:pipereader>")
# A client program for the query, allocation, job-control, monitoring and
# log tests.
add_executable(host_query_client ${CMAKE_CURRENT_LIST_DIR}/query_client.cc)
target_link_libraries(host_query_client PRIVATE procmgmt_static)
target_include_directories(host_query_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(host_query_client)
add_dependencies(test_host host_query_client)
target_compile_definitions(test_host PRIVATE
  DUVA_QUERY_CLIENT_PROGRAM="$<TARGET_FILE:host_query_client>")
add_dependencies(test_host jctrldemo)
target_compile_definitions(test_host PRIVATE DUVA_JCTRLDEMO_PROGRAM="$<TARGET_FILE:jctrldemo>")
# The publish example and a client program for the publish tests; the
# latter sends one request by hand, so it sees the library's internals.
add_dependencies(test_host pubdemo)
target_compile_definitions(test_host PRIVATE DUVA_PUBDEMO_PROGRAM="$<TARGET_FILE:pubdemo>")
add_executable(host_pub_client ${CMAKE_CURRENT_LIST_DIR}/pub_client.cc)
target_link_libraries(host_pub_client PRIVATE procmgmt_static)
target_include_directories(host_pub_client PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR}/test)
duva_set_warnings(host_pub_client)
add_dependencies(test_host host_pub_client)
target_compile_definitions(test_host PRIVATE
  DUVA_PUB_CLIENT_PROGRAM="$<TARGET_FILE:host_pub_client>")
# A client program for the spawn tests: it spawns copies of itself.
add_executable(host_spawn_client ${CMAKE_CURRENT_LIST_DIR}/spawn_client.cc)
target_link_libraries(host_spawn_client PRIVATE procmgmt_static)
target_include_directories(host_spawn_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(host_spawn_client)
add_dependencies(test_host host_spawn_client)
target_compile_definitions(test_host PRIVATE
  DUVA_SPAWN_CLIENT_PROGRAM="$<TARGET_FILE:host_spawn_client>")
# A client program for the output-forwarding tests.
add_executable(host_iof_client ${CMAKE_CURRENT_LIST_DIR}/iof_client.cc)
target_link_libraries(host_iof_client PRIVATE procmgmt_static)
target_include_directories(host_iof_client PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${CMAKE_CURRENT_LIST_DIR}/..)
duva_set_warnings(host_iof_client)
add_dependencies(test_host host_iof_client)
target_compile_definitions(test_host PRIVATE
  DUVA_IOF_CLIENT_PROGRAM="$<TARGET_FILE:host_iof_client>")
# The group example and a client program for the group tests.
add_dependencies(test_host groupdemo)
target_compile_definitions(test_host PRIVATE DUVA_GROUPDEMO_PROGRAM="$<TARGET_FILE:groupdemo>")
add_executable(host_group_client ${CMAKE_CURRENT_LIST_DIR}/group_client.cc)
target_link_libraries(host_group_client PRIVATE procmgmt_static)
target_include_directories(host_group_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(host_group_client)
add_dependencies(test_host host_group_client)
target_compile_definitions(test_host PRIVATE
  DUVA_GROUP_CLIENT_PROGRAM="$<TARGET_FILE:host_group_client>")
# Clients linked with the static library users link (procmgmt_bundled,
# cmake/DuvaStaticBundle.cmake), as a user's link line links it: the C one
# through the C++ driver, whose runtime it must then not need, the C++ one
# with the C++ runtime of its own.
set(duva_bundle_defs "")
if(DUVA_SANITIZE STREQUAL "")
  # The sanitizers' allocators may not be replaced (bundle_catch.c).
  set(duva_bundle_defs DUVA_TEST_REFUSE_LARGE_ALLOCATIONS=1)
endif()
foreach(duva_bundle_client bundle_client.c bundle_client_cxx.cc)
  get_filename_component(duva_bundle_name ${duva_bundle_client} NAME_WE)
  add_executable(host_${duva_bundle_name} ${CMAKE_CURRENT_LIST_DIR}/${duva_bundle_client}
                 ${CMAKE_CURRENT_LIST_DIR}/bundle_catch.c)
  target_link_libraries(host_${duva_bundle_name} PRIVATE procmgmt_bundled)
  target_compile_definitions(host_${duva_bundle_name} PRIVATE ${duva_bundle_defs})
  set_target_properties(host_${duva_bundle_name} PROPERTIES LINKER_LANGUAGE CXX)
  duva_set_warnings(host_${duva_bundle_name})
  add_dependencies(test_host host_${duva_bundle_name})
endforeach()
target_compile_definitions(test_host PRIVATE
  DUVA_BUNDLE_CLIENT_PROGRAM="$<TARGET_FILE:host_bundle_client>"
  DUVA_BUNDLE_CLIENT_CXX_PROGRAM="$<TARGET_FILE:host_bundle_client_cxx>")
# A client program for the wire-version tests.
add_executable(host_wire_client ${CMAKE_CURRENT_LIST_DIR}/wire_client.cc)
target_link_libraries(host_wire_client PRIVATE procmgmt_static)
target_include_directories(host_wire_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
duva_set_warnings(host_wire_client)
add_dependencies(test_host host_wire_client)
target_compile_definitions(test_host PRIVATE
  DUVA_WIRE_CLIENT_PROGRAM="$<TARGET_FILE:host_wire_client>")
# The wire-version tests lay out a moved installation as the build names it.
target_include_directories(test_host PRIVATE ${PROJECT_BINARY_DIR}/generated)
