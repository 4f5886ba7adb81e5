# libFuzzer targets (build with `--target fuzzers`; run with scripts/fuzz.sh):
# the roster's rules, the transcript store and the leaver search, each checked
# against a plain model of its own. Only with TARVOLO_FUZZ=ON and clang.
if(NOT TARVOLO_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "TARVOLO_FUZZ needs clang (libFuzzer); no fuzzers are built with ${CMAKE_CXX_COMPILER_ID}")
  add_custom_target(fuzzers
    COMMAND ${CMAKE_COMMAND} -E echo "fuzzers need clang: configure with -DCMAKE_CXX_COMPILER=clang++-14"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

set(_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The code under test is compiled again here, with coverage instrumentation:
# tarvolo_roster and tarvolo_transcript are built without it, and libFuzzer
# would be blind to every branch inside them.
function(_tarvolo_fuzz_lib name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link ${_fuzz_sanitizers})
  target_link_libraries(${name} PUBLIC Qt6::Core)
endfunction()
_tarvolo_fuzz_lib(tarvolo_fuzz_roster
  ${CMAKE_SOURCE_DIR}/src/chat/Roster.h ${CMAKE_SOURCE_DIR}/src/chat/Roster.cpp)
_tarvolo_fuzz_lib(tarvolo_fuzz_transcript
  ${CMAKE_SOURCE_DIR}/src/chat/TranscriptStore.h ${CMAKE_SOURCE_DIR}/src/chat/TranscriptStore.cpp)

function(_tarvolo_fuzzer name)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${_fuzz_sanitizers})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${_fuzz_sanitizers})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
_tarvolo_fuzzer(fuzz_roster tarvolo_fuzz_roster Qt6::Test)
_tarvolo_fuzzer(fuzz_leaver tarvolo_fuzz_roster)
_tarvolo_fuzzer(fuzz_transcript tarvolo_fuzz_transcript)

add_custom_target(fuzzers DEPENDS fuzz_roster fuzz_leaver fuzz_transcript)
