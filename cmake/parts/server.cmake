# tarvolo-server: the chat server, its tests and its benchmark.
add_library(tarvolo_serverlib STATIC
  ${CMAKE_SOURCE_DIR}/server/ServerConfig.cpp
  ${CMAKE_SOURCE_DIR}/server/ServerConfig.h
  ${CMAKE_SOURCE_DIR}/server/ChatServer.cpp
  ${CMAKE_SOURCE_DIR}/server/ChatServer.h
  ${CMAKE_SOURCE_DIR}/server/Fd.h
  ${CMAKE_SOURCE_DIR}/server/Log.cpp
  ${CMAKE_SOURCE_DIR}/server/Log.h
  ${CMAKE_SOURCE_DIR}/server/Names.cpp
  ${CMAKE_SOURCE_DIR}/server/Names.h
  ${CMAKE_SOURCE_DIR}/server/Payload.h
  ${CMAKE_SOURCE_DIR}/server/Room.cpp
  ${CMAKE_SOURCE_DIR}/server/Room.h)
find_package(Threads REQUIRED)
target_link_libraries(tarvolo_serverlib PUBLIC Threads::Threads)
target_include_directories(tarvolo_serverlib PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/server)
set_target_properties(tarvolo_serverlib PROPERTIES AUTOMOC OFF)

add_executable(tarvolo-server ${CMAKE_SOURCE_DIR}/server/main.cpp)
target_link_libraries(tarvolo-server PRIVATE tarvolo_serverlib)
set_target_properties(tarvolo-server PROPERTIES
  AUTOMOC OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/server)
install(TARGETS tarvolo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

tarvolo_add_test(tst_server SOURCES ${CMAKE_SOURCE_DIR}/tests/tst_server.cpp
  LIBS tarvolo_serverlib Qt6::Core TIMEOUT 120)
tarvolo_add_test(tst_server_cli SOURCES ${CMAKE_SOURCE_DIR}/tests/tst_server_cli.cpp
  LIBS tarvolo_serverlib Qt6::Core TIMEOUT 60)
tarvolo_add_test(tst_room SOURCES ${CMAKE_SOURCE_DIR}/tests/tst_room.cpp
  LIBS tarvolo_serverlib Qt6::Core TIMEOUT 60)
foreach(_t tst_server tst_server_cli)
  add_dependencies(${_t} tarvolo-server)
endforeach()

tarvolo_add_bench(bench_server SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_server.cpp)
target_compile_definitions(bench_server PRIVATE
  TARVOLO_SERVER_PATH="${CMAKE_BINARY_DIR}/server/tarvolo-server")
add_dependencies(bench_server tarvolo-server)

tarvolo_add_bench(bench_server_attacks SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_server_attacks.cpp)
target_compile_definitions(bench_server_attacks PRIVATE
  TARVOLO_SERVER_PATH="${CMAKE_BINARY_DIR}/server/tarvolo-server")
add_dependencies(bench_server_attacks tarvolo-server)
