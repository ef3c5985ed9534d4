# What cmake --install puts beside the programs (the man pages, compressed as
# Debian keeps them, and the documents a musician reads), and the Debian
# package that CPack makes of the whole install: cpack -G DEB in the build
# folder writes playtune_VERSION_amd64.deb.

file(GLOB PLAYTUNE_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
set(playtune_man_gz "")
foreach(page ${PLAYTUNE_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  # -n: no name or time stamp inside, so the same page gives the same bytes.
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${page} ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND playtune_man_gz ${gz})
endforeach()
add_custom_target(playtune_man_pages ALL DEPENDS ${playtune_man_gz})
install(FILES ${playtune_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's changelog, one entry for its version.
set(playtune_changelog ${CMAKE_BINARY_DIR}/doc/changelog)
file(WRITE ${playtune_changelog}
  "playtune (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Tools to make executable songs: playtune-pack, playtune-compile,\n"
  "    playtune-decompile, playtune-render, playtune-dump, and the LV2 instrument.\n\n"
  " -- playtune developers <playtune@playtune.invalid>  Sun, 13 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${playtune_changelog}.gz
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${playtune_changelog} ${playtune_changelog}.gz
  DEPENDS ${playtune_changelog} VERBATIM)
add_custom_target(playtune_changelog ALL DEPENDS ${playtune_changelog}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/songs.md ${CMAKE_SOURCE_DIR}/docs/architecture.md
  ${CMAKE_SOURCE_DIR}/docs/copyright ${playtune_changelog}.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The cross-built stubs join the install (and so the package) when their
# builds exist: the windows and web presets' trees beside this one, or the
# folders these name.
set(PLAYTUNE_WINDOWS_STUB_DIR "${CMAKE_SOURCE_DIR}/build/windows/app"
    CACHE PATH "Folder holding the Windows stub to install, when built")
set(PLAYTUNE_WEB_STUB_DIR "${CMAKE_SOURCE_DIR}/build/web/web"
    CACHE PATH "Folder holding the web stub to install, when built")
# The Windows stub goes in stripped, as cmake --install --strip leaves it
# from its own build (the programs made of it then keep within the Windows
# players' size limit); without the cross toolchain's strip it stays out.
find_program(PLAYTUNE_MINGW_STRIP x86_64-w64-mingw32-strip)
if(PLAYTUNE_MINGW_STRIP)
  install(CODE "
    set(stub \"${PLAYTUNE_WINDOWS_STUB_DIR}/playtune-stub.exe\")
    if(EXISTS \"\${stub}\")
      set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PLAYTUNE_STUB_INSTALL_DIR}\")
      message(STATUS \"Installing: \${to}/playtune-stub.exe (stripped)\")
      file(MAKE_DIRECTORY \"\${to}\")
      execute_process(COMMAND \"${PLAYTUNE_MINGW_STRIP}\" -o \"\${to}/playtune-stub.exe\" \"\${stub}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
install(FILES ${PLAYTUNE_WEB_STUB_DIR}/playtune-stub.html ${PLAYTUNE_WEB_STUB_DIR}/playtune-stub.wasm
  DESTINATION ${PLAYTUNE_WEB_STUB_INSTALL_DIR} OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME playtune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "playtune developers <playtune@playtune.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make executable songs: one program per song, for Linux, Windows and the web")
set(CPACK_PACKAGE_DESCRIPTION "playtune-pack turns a song (a TOML patch bank and a MIDI file) into a program
that plays it through playtune's own synthesizer, with no compiler.
playtune-compile, playtune-decompile, playtune-render and playtune-dump
compile, take apart, render and show songs; the LV2 instrument plays a
song's patch bank live from MIDI in a host.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://playtune.invalid/)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time libraries come from what the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
