# The stack-trace stubs are a library of the runtime environment.
target_link_libraries(test_velk_util PRIVATE velk_util)
