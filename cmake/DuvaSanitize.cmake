# Sanitizers apply to every target of the build so that the library, its
# plug-ins and the tests agree on the runtime. DUVA_SANITIZE_LINK_FLAGS is
# what a program built against this build's installation must link with.
set(DUVA_SANITIZE_LINK_FLAGS "")
if(DUVA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(DUVA_SANITIZE_LINK_FLAGS -fsanitize=address,undefined)
  if(CMAKE_C_COMPILER_ID STREQUAL "Clang")
    # The library's C++ code carries checks whose runtime clang links only
    # into C++ programs; a C program linked against it needs that runtime,
    # and the C++ library the runtime stands on, too.
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
    list(APPEND DUVA_SANITIZE_LINK_FLAGS -fsanitize-link-c++-runtime -lstdc++)
  endif()
elseif(DUVA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(DUVA_SANITIZE_LINK_FLAGS -fsanitize=thread)
elseif(NOT DUVA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "DUVA_SANITIZE must be empty, 'address' or 'thread'")
endif()
