# Pictures compiled into the program, the window-icon loader, desktop
# integration files and the Windows resources. The art is painted by
# resources/make-art.py; its output is committed, so the build never runs it.

# The list of compiled-in files lives in the .qrc alone.
set(_tarvolo_qrc ${CMAKE_SOURCE_DIR}/resources/tarvolo.qrc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tarvolo_qrc})
file(STRINGS ${_tarvolo_qrc} _tarvolo_qrc_lines REGEX "<file>")
set(_tarvolo_art)
foreach(_line IN LISTS _tarvolo_qrc_lines)
  string(REGEX REPLACE ".*<file>(.*)</file>.*" "resources/\\1" _file "${_line}")
  list(APPEND _tarvolo_art ${_file})
endforeach()

add_library(tarvolo_resources STATIC resources/TarvoloArt.cpp resources/TarvoloArt.h)
target_include_directories(tarvolo_resources PUBLIC ${CMAKE_SOURCE_DIR}/resources ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolo_resources PUBLIC Qt6::Gui)
# On a static library Qt compiles the resources into object files that reach
# every executable linking it (directly or through another library), where
# they register themselves at start-up: no Q_INIT_RESOURCE needed.
qt_add_resources(tarvolo_resources tarvolo_art PREFIX "/" BASE resources FILES ${_tarvolo_art})

add_library(tarvolo_icons STATIC
  src/ui/mdlSetFormIcon32.cpp src/ui/mdlSetFormIcon32.h
  src/ui/WinIcons.cpp src/ui/WinIcons.h)
target_include_directories(tarvolo_icons PUBLIC ${CMAKE_SOURCE_DIR}/src)
# The .ico files are read by Qt GUI's own "ico" image plugin (a static Qt must import it).
target_link_libraries(tarvolo_icons PUBLIC Qt6::Widgets tarvolo_resources)

tarvolo_add_test(tst_icons SOURCES tests/tst_icons.cpp LIBS tarvolo_icons)

# The committed pictures are exactly what their generator paints.
find_program(TARVOLO_PYTHON3 python3)
if(TARVOLO_PYTHON3)
  add_test(NAME art_up_to_date COMMAND ${TARVOLO_PYTHON3} ${CMAKE_SOURCE_DIR}/resources/make-art.py --check)
  set_tests_properties(art_up_to_date PROPERTIES TIMEOUT 300)
endif()

# --- Desktop integration (Linux and other freedesktop systems); component "desktop"
if(UNIX AND NOT APPLE)
  install(FILES resources/tarvolo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
  install(FILES resources/io.tarvolo.Tarvolo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
    COMPONENT desktop)
  foreach(_size 16 24 32 48 64 128 256)
    install(FILES resources/icons/hicolor/${_size}x${_size}/tarvolo.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT desktop)
  endforeach()
  install(FILES resources/icons/hicolor/scalable/tarvolo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
endif()

# Validators from Debian's desktop-file-utils and appstream packages.
find_program(TARVOLO_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(TARVOLO_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_file COMMAND ${TARVOLO_DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/resources/tarvolo.desktop)
endif()
find_program(TARVOLO_APPSTREAMCLI appstreamcli)
if(TARVOLO_APPSTREAMCLI)
  add_test(NAME metainfo COMMAND ${TARVOLO_APPSTREAMCLI} validate --no-net
    ${CMAKE_SOURCE_DIR}/resources/io.tarvolo.Tarvolo.metainfo.xml)
endif()

# --- Windows: icon groups, manifest and version record in the executable
find_program(TARVOLO_MINGW_WINDRES x86_64-w64-mingw32-windres)
if(TARVOLO_MINGW_WINDRES)
  add_test(NAME windows_rc COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-windows-rc.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(windows_rc PROPERTIES ENVIRONMENT "WINDRES=${TARVOLO_MINGW_WINDRES}")
endif()

if(WIN32)
  set(_tarvolo_rc ${CMAKE_SOURCE_DIR}/resources/windows/tarvolo.rc)
  set_source_files_properties(${_tarvolo_rc} PROPERTIES
    INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/resources/icons;${CMAKE_SOURCE_DIR}/resources/windows")
  set(_tarvolo_win_sources ${_tarvolo_rc})
  if(MSVC)
    # The MSVC linker writes a manifest resource of its own; hand ours to it
    # instead of compiling a second one into the .rc.
    set_source_files_properties(${_tarvolo_rc} PROPERTIES COMPILE_DEFINITIONS TARVOLO_MANIFEST_BY_LINKER)
    list(APPEND _tarvolo_win_sources ${CMAKE_SOURCE_DIR}/resources/windows/tarvolo.manifest)
  endif()
  # The executable may be declared by a part read after this one.
  function(_tarvolo_attach_windows_resources)
    if(TARGET tarvolo)
      target_sources(tarvolo PRIVATE ${_tarvolo_win_sources})
    else()
      message(WARNING "no target 'tarvolo' to carry the Windows resources")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tarvolo_attach_windows_resources)
endif()
