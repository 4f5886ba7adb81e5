# Whole-program benchmarks, run by scripts/bench.sh (not part of the test suite).
tarvolo_add_bench(bench_app SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_app.cpp LIBS tarvolo_core)
target_compile_definitions(bench_app PRIVATE TARVOLO_SERVER_PATH="${CMAKE_BINARY_DIR}/server/tarvolo-server")
add_dependencies(bench_app tarvolo-server)

# Start-up: the program's own start, and a bare Qt window for reference.
tarvolo_add_bench(bench_startup SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_startup.cpp LIBS tarvolo_core)
tarvolo_add_bench(bare_window SOURCES ${CMAKE_SOURCE_DIR}/bench/bare_window.cpp LIBS Qt6::Widgets)
