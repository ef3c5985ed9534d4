# playtune_compile_song(NAME TOML OUT_IMG)
#
# Compiles the song file TOML (and the MIDI file it names) into the song
# image OUT_IMG at build time with playtune-compile, and adds the target NAME
# that builds it. The image is rebuilt whenever the TOML file, the MIDI file
# or the compiler changes: the compiler writes a dependency file naming
# every file it read.
function(playtune_compile_song NAME TOML OUT_IMG)
  get_filename_component(toml_abs "${TOML}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(img_abs "${OUT_IMG}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  add_custom_command(OUTPUT "${img_abs}"
    COMMAND playtune-compile "${toml_abs}" -o "${img_abs}" --depfile "${img_abs}.d"
    DEPENDS playtune-compile "${toml_abs}"
    DEPFILE "${img_abs}.d"
    COMMENT "Compiling song ${NAME}"
    VERBATIM)
  add_custom_target(${NAME} DEPENDS "${img_abs}")
endfunction()
