function(duva_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
  if(DUVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
