# Sanitizers apply to every target of the build so that the library, its
# plug-ins and the tests agree on the runtime. DUVA_SANITIZE_LINK_FLAGS is
# what a program built against this build's installation must link with.
set(DUVA_SANITIZE_LINK_FLAGS "")
if(DUVA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(DUVA_SANITIZE_LINK_FLAGS -fsanitize=address,undefined)
  # The undefined-behaviour checks give each check site a data record that
  # points at its source location and types: over a million pointers in a
  # program that carries the static library. A position-independent program
  # has the loader relocate every one of them at each start, which cost a
  # program here about as much as its own work does in the host tests (they
  # start many processes); the build's programs are therefore linked at a
  # fixed address. The library and its plug-ins stay position-independent.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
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
