# The pstat framework and its test component are separate objects, not part
# of the library.
target_link_libraries(test_mca_pstat PRIVATE duva_pstat_objects)
