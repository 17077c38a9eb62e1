# Fails when an object of the runtime environment's components calls a name
# of the library (DUVa_*, duva_*) other than the public calls the components
# are written against. Run with -DNM=<nm> -DOBJECTS=<object;object;...>.
cmake_policy(SET CMP0057 NEW)
set(allowed
  DUVa_Data_pack DUVa_Data_unpack DUVa_Data_copy_payload DUVa_Data_load DUVa_Data_decompress
  duva_value_load DUVa_Error_string DUVa_Register_event_handler DUVa_Notify_event
  DUVa_server_IOF_deliver)
set(bad "")
set(seen "")
foreach(obj ${OBJECTS})
  execute_process(COMMAND ${NM} -u ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REGEX MATCHALL "[ \t]U[ \t]+(DUVa_|duva_)[A-Za-z0-9_]*" refs "${out}")
  foreach(ref ${refs})
    string(REGEX REPLACE "^[ \t]U[ \t]+" "" name "${ref}")
    if(name MATCHES "^(DUVa_|duva_)")
      list(APPEND seen ${name})
      if(NOT name IN_LIST allowed)
        list(APPEND bad "${name} (${obj})")
      endif()
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "components call library names outside their public calls: ${bad}")
endif()
if(NOT seen)
  message(FATAL_ERROR "no library call found in the components: the check saw nothing")
endif()
list(REMOVE_DUPLICATES seen)
message(STATUS "library calls of the components: ${seen}")
