# The odls components are a library of the runtime environment.
target_link_libraries(test_velk_mca_odls PRIVATE velk_odls)
