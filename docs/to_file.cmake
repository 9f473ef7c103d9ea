# cmake -DOUT=FILE "-DRUN=COMMAND;ARG..." -P to_file.cmake: runs the command
# with its standard output into FILE. Anything on its standard error, or a
# failure, fails the step and leaves no FILE behind.
execute_process(COMMAND ${RUN} OUTPUT_FILE "${OUT}.new" ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  file(REMOVE "${OUT}.new")
  message(FATAL_ERROR "${RUN}: ${status} ${said}")
endif()
file(RENAME "${OUT}.new" "${OUT}")
