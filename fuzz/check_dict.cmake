# The committed compile dictionary is what the parameter table gives today.
# cmake -DGENERATOR=fuzz_compile_dict -DMIDI_DICT=fuzz/midi.dict -DDICT=fuzz/compile.dict -P check_dict.cmake
execute_process(COMMAND ${GENERATOR} ${MIDI_DICT} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz_compile_dict failed: ${rc}")
endif()
file(READ ${DICT} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${DICT} is not what the parameter table gives: "
    "regenerate it with  ${GENERATOR} ${MIDI_DICT} > ${DICT}")
endif()
