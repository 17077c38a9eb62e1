# The ess components are a library of the runtime environment.
target_link_libraries(test_velk_mca_ess PRIVATE velk_ess)
