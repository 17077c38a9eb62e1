function(duva_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
  # g++ 12 reports -Wrestrict, -Warray-bounds and -Wstringop-* inside inlined std::string and
  # std::vector code at -O2 for ranges it cannot prove empty (GCC bugs 105329,
  # 105651); they are not findings in our code, and would make optimised
  # builds fail under -Werror.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow>)
  endif()
  if(DUVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A shared library resolves every symbol at link time (-z defs), except in
# clang's sanitizer builds, whose shared objects leave the sanitizer runtime
# to the program that loads them.
function(duva_link_no_undefined target)
  if(NOT (DUVA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()
