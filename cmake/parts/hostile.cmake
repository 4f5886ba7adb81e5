# The real window against a scripted server that misbehaves: every byte value,
# floods, an overfull roster, dropped and reset connections, a server that never
# reads, and hundreds of reconnects. One executable per theme, each on an
# address of its own (127.0.0.100 and up), so CTest can run them side by side.
add_library(tarvolo_hostilesupport STATIC
  tests/support/HostileServer.cpp tests/support/HostileServer.h)
target_include_directories(tarvolo_hostilesupport PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tarvolo_hostilesupport PUBLIC tarvolo_core Qt6::Test Qt6::Widgets)

set(_hostile_libs tarvolo_hostilesupport tarvolo_testsupport tarvolo_core)
tarvolo_add_test(tst_hostile_bytes SOURCES tests/tst_hostile_bytes.cpp LIBS ${_hostile_libs} TIMEOUT 120)
tarvolo_add_test(tst_hostile_flood SOURCES tests/tst_hostile_flood.cpp LIBS ${_hostile_libs} TIMEOUT 300)
tarvolo_add_test(tst_hostile_roster SOURCES tests/tst_hostile_roster.cpp LIBS ${_hostile_libs} TIMEOUT 300)
tarvolo_add_test(tst_hostile_conn SOURCES tests/tst_hostile_conn.cpp LIBS ${_hostile_libs} TIMEOUT 300)
tarvolo_add_test(tst_hostile_cycles SOURCES tests/tst_hostile_cycles.cpp LIBS ${_hostile_libs} TIMEOUT 300)
