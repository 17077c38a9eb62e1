# The core layer of the runtime environment is a library of its own.
target_link_libraries(test_velk_core PRIVATE velkcore procmgmt_static)
