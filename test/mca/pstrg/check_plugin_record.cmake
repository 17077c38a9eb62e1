# Fails unless the plug-in LIB exports the data symbol SYMBOL.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
if(NOT out MATCHES "[0-9a-f]+ [DR] ${SYMBOL}\n")
  message(FATAL_ERROR "${LIB} does not export ${SYMBOL}:\n${out}")
endif()
