# The command-line parser is built only into libcomparch; its objects are
# linked here beside the static library.
target_link_libraries(test_util PRIVATE duva_comparch_objects)
