# The roster of users online: its rules (chat::Roster) and its list box (ui::ListBox).
add_library(tarvolo_roster STATIC
  ${CMAKE_SOURCE_DIR}/src/chat/Roster.h
  ${CMAKE_SOURCE_DIR}/src/chat/Roster.cpp
  ${CMAKE_SOURCE_DIR}/src/ui/ListBox.h
  ${CMAKE_SOURCE_DIR}/src/ui/ListBox.cpp)
target_include_directories(tarvolo_roster PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolo_roster PUBLIC Qt6::Widgets tarvolo_glyphs)

tarvolo_add_test(tst_roster
  SOURCES ${CMAKE_SOURCE_DIR}/tests/tst_roster.cpp ${CMAKE_SOURCE_DIR}/tests/support/RosterReference.h
  LIBS tarvolo_roster)
tarvolo_add_test(tst_roster_view
  SOURCES ${CMAKE_SOURCE_DIR}/tests/tst_roster_view.cpp
  LIBS tarvolo_roster)

tarvolo_add_bench(bench_roster
  SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_roster.cpp
  LIBS tarvolo_roster)
# The pairwise sweep it measures against is the reference model's.
target_include_directories(bench_roster PRIVATE ${CMAKE_SOURCE_DIR}/tests)
