# Sanitizers apply to every target of the build so that the library, its
# plug-ins and the tests agree on the runtime.
if(DUVA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(DUVA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT DUVA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "DUVA_SANITIZE must be empty, 'address' or 'thread'")
endif()
