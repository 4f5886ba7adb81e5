# The window, start-up and the chat rules; the executable is only main().
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

add_library(tarvolo_chat STATIC
  src/chat/Protocol.cpp src/chat/Protocol.h
  src/chat/Nickname.cpp src/chat/Nickname.h)
target_include_directories(tarvolo_chat PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolo_chat PUBLIC Qt6::Core tarvolo_net)

add_library(tarvolo_core STATIC
  src/app/mdlMain.cpp src/app/mdlMain.h
  src/app/mdlModes.cpp src/app/mdlModes.h
  src/ui/FormLayer.cpp src/ui/FormLayer.h
  src/ui/frmMain.cpp src/ui/frmMain.h
  src/ui/frmMainLayout.cpp src/ui/frmMainLayout.h
  src/ui/WebLinks.cpp src/ui/WebLinks.h)
target_include_directories(tarvolo_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(tarvolo_core PRIVATE
  TARVOLO_HOMEPAGE_URL="${TARVOLO_HOMEPAGE_URL}"
  TARVOLO_SPONSOR_URL="${TARVOLO_SPONSOR_URL}")
target_link_libraries(tarvolo_core PUBLIC
  Qt6::Widgets Qt6::Network PkgConfig::XCB
  tarvolo_chat tarvolo_net tarvolo_transcript tarvolo_roster tarvolo_icons tarvolo_resources)

add_executable(tarvolo src/app/main.cpp)
target_link_libraries(tarvolo PRIVATE tarvolo_core)
install(TARGETS tarvolo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
