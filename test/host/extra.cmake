# The host tests run the real duva_host program, and test its operations
# table in-process with the objects duva_host is linked from.
target_sources(test_host PRIVATE ${CMAKE_CURRENT_LIST_DIR}/host_run.cc)
target_link_libraries(test_host PRIVATE duva_host_core)
add_dependencies(test_host duva_host)
target_compile_definitions(test_host PRIVATE DUVA_HOST_PROGRAM="$<TARGET_FILE:duva_host>")
# A client program of the host tests: built from source (in this directory)
# with the static library and the public headers, and the directories that
# follow, and handed to test_host by its path in the definition define.
function(duva_host_client name source define)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${source})
  target_link_libraries(${name} PRIVATE procmgmt_static)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${ARGN})
  duva_set_warnings(${name})
  add_dependencies(test_host ${name})
  target_compile_definitions(test_host PRIVATE ${define}="$<TARGET_FILE:${name}>")
endfunction()
add_dependencies(test_host hello putgetdemo)
target_compile_definitions(test_host PRIVATE DUVA_HELLO_PROGRAM="$<TARGET_FILE:hello>"
  DUVA_PUTGETDEMO_PROGRAM="$<TARGET_FILE:putgetdemo>")
# A client program for the multi-node and departure tests.
duva_host_client(host_node_client node_client.cc DUVA_NODE_CLIENT_PROGRAM ${PROJECT_SOURCE_DIR}/test)
# A client program for the event tests.
duva_host_client(host_event_client event_client.cc DUVA_EVENT_CLIENT_PROGRAM)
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
duva_host_client(host_fabric_client fabric_client.cc DUVA_FABRIC_CLIENT_PROGRAM)
# The example programs the examples' tests run.
add_dependencies(test_host topodemo scheddemo pipereader)
target_compile_definitions(test_host PRIVATE DUVA_TOPODEMO_PROGRAM="$<TARGET_FILE:topodemo>"
  DUVA_SCHEDDEMO_PROGRAM="$<TARGET_FILE:scheddemo>"
  DUVA_PIPEREADER_PROGRAM="$<TARGET_FILE:pipereader>")
# A client program for the query, allocation, job-control, monitoring and
# log tests.
duva_host_client(host_query_client query_client.cc DUVA_QUERY_CLIENT_PROGRAM)
add_dependencies(test_host jctrldemo)
target_compile_definitions(test_host PRIVATE DUVA_JCTRLDEMO_PROGRAM="$<TARGET_FILE:jctrldemo>")
# The publish example and a client program for the publish tests; the
# latter sends one request by hand, so it sees the library's internals.
add_dependencies(test_host pubdemo)
target_compile_definitions(test_host PRIVATE DUVA_PUBDEMO_PROGRAM="$<TARGET_FILE:pubdemo>")
duva_host_client(host_pub_client pub_client.cc DUVA_PUB_CLIENT_PROGRAM ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_BINARY_DIR}/generated ${PROJECT_SOURCE_DIR}/test)
# A client program for the spawn tests: it spawns copies of itself.
duva_host_client(host_spawn_client spawn_client.cc DUVA_SPAWN_CLIENT_PROGRAM)
# A client program for the output-forwarding tests.
duva_host_client(host_iof_client iof_client.cc DUVA_IOF_CLIENT_PROGRAM ${CMAKE_CURRENT_LIST_DIR}/..)
# The group example and a client program for the group tests.
add_dependencies(test_host groupdemo)
target_compile_definitions(test_host PRIVATE DUVA_GROUPDEMO_PROGRAM="$<TARGET_FILE:groupdemo>")
duva_host_client(host_group_client group_client.cc DUVA_GROUP_CLIENT_PROGRAM)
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
duva_host_client(host_wire_client wire_client.cc DUVA_WIRE_CLIENT_PROGRAM)
# The wire-version tests lay out a moved installation as the build names it.
target_include_directories(test_host PRIVATE ${PROJECT_BINARY_DIR}/generated)
