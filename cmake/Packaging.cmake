# Manual pages, the server's service files and the Debian packages "tarvolo"
# (install components client and desktop) and "tarvolo-server" (component
# server). Packages are made by scripts/package.sh, which configures with
# CMAKE_INSTALL_PREFIX=/usr so that the paths written into the unit are the
# ones the package installs.
if(NOT UNIX OR APPLE)
  return()
endif()

set(TARVOLO_DEB_MAINTAINER "Kestrova <packages@kestrova.example>")
set(_man ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${_man})

# Where systemd looks for units of this prefix: Debian's own directory for /usr.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_get_variable(_unitdir systemd systemdsystemunitdir)
  endif()
  if(NOT _unitdir)
    set(_unitdir /lib/systemd/system)
  endif()
else()
  set(_unitdir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
# -DTARVOLO_SYSTEMD_UNITDIR=… puts it elsewhere.
if(NOT TARVOLO_SYSTEMD_UNITDIR)
  set(TARVOLO_SYSTEMD_UNITDIR ${_unitdir})
endif()
set(TARVOLO_DEFAULTS_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/tarvolo-server)
# The same paths as the manual pages write them (a plain "-" is a hyphen there).
string(REPLACE "-" "\\-" TARVOLO_DEFAULTS_FILE_ROFF "${TARVOLO_DEFAULTS_FILE}")
string(REPLACE "-" "\\-" TARVOLO_SYSTEMD_UNITDIR_ROFF "${TARVOLO_SYSTEMD_UNITDIR}")

# --- Manual pages. The client's is written by hand; the server's takes its
# synopsis, description and options from the built server's --help.
find_program(TARVOLO_GZIP gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/src/app/tarvolo.1.in ${_man}/tarvolo.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/server/tarvolo-server.8.in ${_man}/tarvolo-server.8.in @ONLY)
add_custom_command(OUTPUT ${_man}/tarvolo-server.8
  COMMAND sh ${CMAKE_SOURCE_DIR}/packaging/help2roff.sh $<TARGET_FILE:tarvolo-server>
    ${_man}/tarvolo-server.8.in ${_man}/tarvolo-server.8
  DEPENDS tarvolo-server ${CMAKE_SOURCE_DIR}/packaging/help2roff.sh ${_man}/tarvolo-server.8.in
  COMMENT "Writing tarvolo-server(8) from its --help")
foreach(_page tarvolo.1 tarvolo-server.8)
  add_custom_command(OUTPUT ${_man}/${_page}.gz
    COMMAND ${TARVOLO_GZIP} -9nc ${_man}/${_page} > ${_man}/${_page}.gz
    DEPENDS ${_man}/${_page})
endforeach()
add_custom_target(tarvolo_manpages ALL DEPENDS ${_man}/tarvolo.1.gz ${_man}/tarvolo-server.8.gz)
install(FILES ${_man}/tarvolo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
install(FILES ${_man}/tarvolo-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)

# The page and --help say the same.
add_test(NAME server_manpage COMMAND bash ${CMAKE_SOURCE_DIR}/tests/man-agrees.sh
  $<TARGET_FILE:tarvolo-server> ${_man}/tarvolo-server.8)

add_test(NAME server_version COMMAND tarvolo-server --version)
set_tests_properties(server_version PROPERTIES
  PASS_REGULAR_EXPRESSION "^tarvolo-server \\(Tarvolo\\) ${PROJECT_VERSION}\n$")

# Log lines carry no timestamp of their own when the journal reads them.
add_test(NAME server_journal_log COMMAND bash ${CMAKE_SOURCE_DIR}/tests/server-log.sh $<TARGET_FILE:tarvolo-server>)
set_tests_properties(server_manpage server_journal_log PROPERTIES TIMEOUT 120)

# --- The service.
configure_file(${CMAKE_SOURCE_DIR}/packaging/tarvolo-server.service.in
  ${CMAKE_BINARY_DIR}/packaging/tarvolo-server.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tarvolo-server.service DESTINATION ${TARVOLO_SYSTEMD_UNITDIR}
  COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tarvolo-server.default
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default RENAME tarvolo-server COMPONENT server)

# --- Copyright and changelog where Debian keeps them, one set per package.
foreach(_pkg tarvolo tarvolo-server)
  set(TARVOLO_DEB_PACKAGE ${_pkg})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/${_pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${_pkg}/changelog.gz
    COMMAND ${TARVOLO_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/${_pkg}/changelog
      > ${CMAKE_BINARY_DIR}/packaging/${_pkg}/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${_pkg}/changelog)
  list(APPEND _changelogs ${CMAKE_BINARY_DIR}/packaging/${_pkg}/changelog.gz)
endforeach()
add_custom_target(tarvolo_changelogs ALL DEPENDS ${_changelogs})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/tarvolo/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvolo COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/tarvolo-server/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvolo-server COMPONENT server)

# Everything a package holds, for scripts/package.sh to build without the tests.
add_custom_target(tarvolo_package_files DEPENDS tarvolo tarvolo-server tarvolo_manpages tarvolo_changelogs)

# --- CPack: one .deb per component group.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvolo)
set(CPACK_PACKAGE_VENDOR Kestrova)
set(CPACK_PACKAGE_CONTACT ${TARVOLO_DEB_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client desktop server)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TARVOLO_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tarvolo)
# Loaded, not linked, so the library scan does not find it: Qt's Wayland
# platform plugin, without which the program cannot start in a Wayland session.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-wine, xdg-utils")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS tarvolo-server)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "chat client for a local network
Tarvolo is a desktop chat client for a server on the local network: type a
nickname and the server's address, connect, and exchange one-line messages
with everybody connected to the same server. A list beside the transcript
shows who is online.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tarvolo-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "chat server for Tarvolo clients
The server the Tarvolo chat clients of a local network connect to. It runs
as a sandboxed systemd service and listens on TCP ports 10420, 4201, 10081
and 10082 of the addresses set in /etc/default/tarvolo-server.")
foreach(_script postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/server-${_script} ${CMAKE_BINARY_DIR}/packaging/server/${_script}
    COPYONLY)
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/server/conffiles "${TARVOLO_DEFAULTS_FILE}\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/server/conffiles
  ${CMAKE_BINARY_DIR}/packaging/server/postinst
  ${CMAKE_BINARY_DIR}/packaging/server/prerm
  ${CMAKE_BINARY_DIR}/packaging/server/postrm)

include(CPack)
cpack_add_component_group(client)
cpack_add_component_group(server)
cpack_add_component(client GROUP client)
cpack_add_component(desktop GROUP client)
cpack_add_component(server GROUP server)
