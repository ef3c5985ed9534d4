# Fails, naming the file and the header, when a source includes a
# project header from a layer it may not use. cmake -DROOT=. -P check_layers.cmake
#
# Each row: a folder, then the folders its files may include besides their
# own, lowest layers first. The first row whose folder holds the file
# applies, so a folder's sub-layer comes before the folder.
cmake_policy(SET CMP0007 NEW)
set(layers
  "synth/params|"
  "synth|synth/params"
  "songformat|synth"
  "player|songformat synth"
  "audio|player songformat synth"
  # The doors. The web page turns the console players' spinner with their own
  # glyphs and arithmetic (app/front_end.h).
  "app|audio player songformat synth songs"
  "web|app player songformat synth"
  "tools|player songformat synth songs"
  "plugin|player songformat synth"
  "fuzz|player songformat synth")

set(sources "")
foreach(row ${layers})
  string(REGEX REPLACE "[|].*" "" folder "${row}")
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(APPEND sources ${found})
endforeach()
list(REMOVE_DUPLICATES sources)
set(faults "")
set(checked 0)
foreach(file ${sources})
  set(allowed "")
  set(own "")
  foreach(row ${layers})
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 folder)
    if(file MATCHES "^${folder}/")
      set(own ${folder})
      list(GET parts 1 below)
      string(REPLACE " " ";" allowed "${below}")
      break()
    endif()
  endforeach()
  math(EXPR checked "${checked} + 1")
  list(APPEND allowed ${own})
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      continue()  # a header beside the file, or a system one
    endif()
    set(ok FALSE)
    foreach(folder ${allowed})
      if(header MATCHES "^${folder}/")
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      list(APPEND faults "${file} includes ${header}, a layer above or beside ${own}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no source found under ${ROOT}")
endif()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
