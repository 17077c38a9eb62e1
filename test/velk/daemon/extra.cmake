# A process of a small runtime (see velk_test_daemon.cc): the library as a
# server (the shared library, as the runtime's daemons use it), the core
# layer and the components. The tests start several of them.
add_executable(velk_test_daemon ${CMAKE_CURRENT_LIST_DIR}/velk_test_daemon.cc)
target_link_libraries(velk_test_daemon PRIVATE velk_errmgr velk_propagate velk_grpcomm velkcore procmgmt)
duva_set_warnings(velk_test_daemon)
if(TARGET test_velk_daemon)
  add_dependencies(test_velk_daemon velk_test_daemon)
  target_compile_definitions(test_velk_daemon PRIVATE
    VELK_TEST_DAEMON="$<TARGET_FILE:velk_test_daemon>")
endif()

# The components call only the library's public calls meant for them.
get_property(velk_framework_targets GLOBAL PROPERTY VELK_FRAMEWORK_TARGETS)
set(velk_component_objects "")
foreach(t ${velk_framework_targets})
  list(APPEND velk_component_objects $<TARGET_OBJECTS:${t}>)
endforeach()
add_test(NAME velk_components_call_only_public_calls
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=${velk_component_objects}"
                 -P ${PROJECT_SOURCE_DIR}/velk/VelkCheckCalls.cmake)
set_tests_properties(velk_components_call_only_public_calls PROPERTIES TIMEOUT 300 LABELS velk)
