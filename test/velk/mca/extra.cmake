# The runtime environment's components, in one process with the core layer.
# The core layer calls the library: the library follows it on the link line.
target_link_libraries(test_velk_mca PRIVATE velk_errmgr velk_propagate velk_grpcomm velkcore procmgmt_static)
