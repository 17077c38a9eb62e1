# The kelo libraries are their own shared objects; libprocmgmt holds none of
# their names.
target_link_libraries(test_kelo_util PRIVATE kvscan helptext)
