# The containers' headers compiled and used as C.
add_executable(test_containers_c ${CMAKE_CURRENT_LIST_DIR}/containers_c.c)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/containers_c.c
  PROPERTIES COMPILE_OPTIONS "-std=c11;-pedantic;-Wall;-Wextra;-Werror")
target_link_libraries(test_containers_c PRIVATE procmgmt_static)
target_include_directories(test_containers_c PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
set_target_properties(test_containers_c PROPERTIES LINKER_LANGUAGE CXX)
add_test(NAME containers_c COMMAND test_containers_c)
set_tests_properties(containers_c PROPERTIES TIMEOUT 30)

# The ring buffer is a separate object, not part of the library.
target_link_libraries(test_class PRIVATE duva_ring_buffer_objects)
