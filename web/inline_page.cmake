# Makes the song page's template: page.html.in with the engine's, the
# worklet's and the page's scripts written into it, so a packed page needs
# no other file. Run as
#   cmake -DPAGE=page.html.in -DENGINE=playtune-engine.js -DWORKLET=playtune-worklet.js
#         -DPLAYER=playtune.js -DOUT=playtune-stub.html -P inline_page.cmake
file(READ ${PAGE} page)
foreach(part ENGINE WORKLET PLAYER)
  file(READ ${${part}} text)
  # Inside a script element, "</script" would end it early.
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${${part}}: holds </script, which cannot be inlined in a page")
  endif()
  set(${part}_TEXT "${text}")
endforeach()
string(REPLACE "@ENGINE_SCRIPT@" "${ENGINE_TEXT}" page "${page}")
string(REPLACE "@WORKLET_SCRIPT@" "${WORKLET_TEXT}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${PLAYER_TEXT}" page "${page}")
file(WRITE ${OUT} "${page}")
