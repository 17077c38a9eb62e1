# The public headers, attribute macros included, compile as C99 and as
# C++11, the oldest standards a caller may use; a build that breaks that
# fails here.
file(GLOB DUVA_PUBLIC_HEADERS_OLD_STD CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
set(old_std_text "")
foreach(h ${DUVA_PUBLIC_HEADERS_OLD_STD})
  get_filename_component(hn ${h} NAME)
  string(APPEND old_std_text "#include <${hn}>\n")
endforeach()
string(APPEND old_std_text "const char *duva_old_std_key(void) { return DUVA_JOB_SIZE; }\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/public_headers_c99.c CONTENT "${old_std_text}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/public_headers_cxx11.cc CONTENT "${old_std_text}")
add_library(duva_public_headers_old_std OBJECT
  ${CMAKE_CURRENT_BINARY_DIR}/public_headers_c99.c ${CMAKE_CURRENT_BINARY_DIR}/public_headers_cxx11.cc)
target_include_directories(duva_public_headers_old_std PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/public_headers_c99.c
  PROPERTIES COMPILE_OPTIONS "-std=c99;-pedantic;-Wall;-Wextra;-Werror")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/public_headers_cxx11.cc
  PROPERTIES COMPILE_OPTIONS "-std=c++11;-pedantic;-Wall;-Wextra;-Werror")
