# A committed file written from the parameter table (the reference page, the
# fuzz dictionary) must be what its generator writes today.
# cmake -DGENERATOR=PROGRAM -DARGUMENT=ITS_ONE_ARGUMENT -DCOMMITTED=FILE -P check_generated.cmake
execute_process(COMMAND ${GENERATOR} ${ARGUMENT} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} ${ARGUMENT} failed: ${rc}")
endif()
file(READ ${COMMITTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is not what the parameter table gives: "
    "regenerate it with  ${GENERATOR} ${ARGUMENT} > ${COMMITTED}")
endif()
