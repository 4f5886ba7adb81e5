# Shared pieces of the tests: a loopback stand-in server and a message-box answerer.
add_library(tarvolo_testsupport STATIC
  tests/support/TestServer.cpp tests/support/TestServer.h
  tests/support/MsgBoxes.cpp tests/support/MsgBoxes.h)
target_include_directories(tarvolo_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tarvolo_testsupport PUBLIC tarvolo_core Qt6::Network Qt6::Widgets)
