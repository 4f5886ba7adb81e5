# The socket layer: an asynchronous TCP client and the ANSI code page codec.
add_library(tarvolo_net STATIC
  src/net/Winsock.cpp src/net/Winsock.h
  src/net/AnsiCodec.cpp src/net/AnsiCodec.h
  src/net/SocketErrors.cpp src/net/SocketErrors.h)
target_include_directories(tarvolo_net PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolo_net PUBLIC Qt6::Core Qt6::Network)

tarvolo_add_test(tst_winsock SOURCES tests/tst_winsock.cpp LIBS tarvolo_net TIMEOUT 120)
tarvolo_add_test(tst_ansicodec SOURCES tests/tst_ansicodec.cpp LIBS tarvolo_net TIMEOUT 60)
tarvolo_add_bench(bench_net SOURCES bench/bench_net.cpp LIBS tarvolo_net Qt6::Test)
