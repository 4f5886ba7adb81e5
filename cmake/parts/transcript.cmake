# Row metrics and the crisp font shared by the boxes that paint their own text.
add_library(tarvolo_glyphs STATIC
  ${CMAKE_SOURCE_DIR}/src/ui/GlyphRows.h
  ${CMAKE_SOURCE_DIR}/src/ui/GlyphRows.cpp)
target_include_directories(tarvolo_glyphs PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolo_glyphs PUBLIC Qt6::Gui tarvolo_net)

# The chat transcript: its text store and the box that shows it (Text1).
add_library(tarvolo_transcript STATIC
  ${CMAKE_SOURCE_DIR}/src/chat/TranscriptStore.h
  ${CMAKE_SOURCE_DIR}/src/chat/TranscriptStore.cpp
  ${CMAKE_SOURCE_DIR}/src/ui/TranscriptWrap.h
  ${CMAKE_SOURCE_DIR}/src/ui/TranscriptWrap.cpp
  ${CMAKE_SOURCE_DIR}/src/ui/TranscriptView.h
  ${CMAKE_SOURCE_DIR}/src/ui/TranscriptView.cpp
  ${CMAKE_SOURCE_DIR}/src/ui/TranscriptAccessible.h
  ${CMAKE_SOURCE_DIR}/src/ui/TranscriptAccessible.cpp)
target_include_directories(tarvolo_transcript PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolo_transcript PUBLIC Qt6::Widgets tarvolo_glyphs)

tarvolo_add_test(tst_transcript SOURCES ${CMAKE_SOURCE_DIR}/tests/tst_transcript.cpp LIBS tarvolo_transcript)

tarvolo_add_bench(bench_transcript SOURCES ${CMAKE_SOURCE_DIR}/bench/bench_transcript.cpp LIBS tarvolo_transcript)
