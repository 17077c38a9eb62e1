# The functions every client runs (cmake/client_code.txt, written by
# scripts/list_client_code.py) are moved next to each other in the static
# library, so that a program linked with it maps fewer pages of code.
#
# A process maps a program's code from the file a page at a time, and the
# kernel maps the cached pages around each page it faults in as well (64 KiB
# by default). Laid out as the sources give them, a client's start-up touches
# code spread over the whole of the library, so nearly all of it ends up
# resident. Each function has its own section (-ffunction-sections); after the
# archive is written, the sections of the listed functions are renamed into
# .text.startup (what a client runs before its first fence: start-up, put,
# commit) and .text.hot (what it runs only later), which the linker's default
# script places together, in that order, before the rest of the code, whatever
# the order in which the program's link pulls the archive's members in.
# Nothing else changes: the same code, only its place. The list names the
# C++ runtime's functions a client runs as well, which the static library
# users link carries (cmake/DuvaStaticBundle.cmake); in the in-tree archive
# those names have no section and are left alone.

# The objcopy options that rename the listed functions' sections, in a
# response file; its path into <out_var>.
function(duva_client_code_rename_file out_var)
  set(list_file ${PROJECT_SOURCE_DIR}/cmake/client_code.txt)
  set(rsp_file ${PROJECT_BINARY_DIR}/client_code_order.rsp)
  file(STRINGS ${list_file} lines REGEX "^(startup|hot) ")
  set(rsp "")
  foreach(line ${lines})
    string(REPLACE " " ";" line "${line}")
    list(GET line 0 group)
    list(GET line 1 name)
    string(APPEND rsp "--rename-section .text.${name}=.text.${group}.${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${rsp_file} CONTENT "${rsp}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  set(${out_var} ${rsp_file} PARENT_SCOPE)
endfunction()

function(duva_group_client_code archive_target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  duva_client_code_rename_file(rsp_file)
  # The archive is written anew, and its sections renamed, when the list
  # changes: one of its objects is built again then (a static library's
  # archive step takes no other dependencies).
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/util/string_copy.cc TARGET_DIRECTORY procmgmt_objects
               APPEND PROPERTY OBJECT_DEPENDS ${rsp_file})
  add_custom_command(TARGET ${archive_target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} @${rsp_file} $<TARGET_FILE:${archive_target}>
    VERBATIM)
endfunction()
