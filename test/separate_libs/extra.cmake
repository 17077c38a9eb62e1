# A program linking libcomparch and libevloop together with libprocmgmt, all
# shared: every name has one definition, and each library's calls work.
add_executable(test_separate_libs_link ${CMAKE_CURRENT_LIST_DIR}/separate_libs_link.cc)
target_link_libraries(test_separate_libs_link PRIVATE comparch evloop procmgmt
                      GTest::gtest_main ${CMAKE_DL_LIBS})
target_include_directories(test_separate_libs_link PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
duva_set_warnings(test_separate_libs_link)
gtest_discover_tests(test_separate_libs_link DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 60 LABELS test_separate_libs_link)

add_test(NAME separate_libs_exports
         COMMAND ${CMAKE_COMMAND} -DPROCMGMT=$<TARGET_FILE:procmgmt>
                 -DCOMPARCH=$<TARGET_FILE:comparch> -DEVLOOP=$<TARGET_FILE:evloop>
                 -DKVSCAN=$<TARGET_FILE:kvscan> -DHELPTEXT=$<TARGET_FILE:helptext>
                 -DKELOCORE=$<TARGET_FILE:kelocore>
                 -P ${PROJECT_SOURCE_DIR}/cmake/CheckSeparateExports.cmake)
set_tests_properties(separate_libs_exports PROPERTIES TIMEOUT 60)
