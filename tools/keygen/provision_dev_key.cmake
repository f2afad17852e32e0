# cmake -DKEYGEN=<qwibit-keygen> -DKEY_FILE=<path> -P provision_dev_key.cmake
if(EXISTS "${KEY_FILE}")
  return()
endif()
execute_process(COMMAND "${KEYGEN}" --out "${KEY_FILE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qwibit-keygen could not write ${KEY_FILE}")
endif()
