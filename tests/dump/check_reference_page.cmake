# The committed parameter reference is what the parameter table gives today.
# cmake -DDUMP=playtune-dump -DPAGE=docs/parameters.md -P check_reference_page.cmake
execute_process(COMMAND ${DUMP} --params OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "playtune-dump --params failed: ${rc}")
endif()
file(READ ${PAGE} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${PAGE} is not what the parameter table gives: "
    "regenerate it with  ${DUMP} --params > ${PAGE}")
endif()
