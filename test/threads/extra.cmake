# The multi-thread wait is a separate object, not part of the library.
target_link_libraries(test_threads PRIVATE duva_wait_sync_objects)
