# The runtime environment's components, in one process with the core layer.
target_link_libraries(test_velk_mca PRIVATE velk_errmgr velk_propagate velk_grpcomm velkcore)
