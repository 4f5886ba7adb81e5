# Warnings. Everything is built with -Wall -Wextra -Wpedantic; the program's own
# code (src/ and server/) with the strict set below as well. CI turns every
# warning into an error (TARVOLO_WERROR, set by the presets it uses).
option(TARVOLO_WERROR "Treat every warning as an error" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)
if(TARVOLO_WERROR)
  add_compile_options(-Werror)
endif()

set(TARVOLO_STRICT_WARNINGS
  -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough -Wmisleading-indentation)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TARVOLO_STRICT_WARNINGS -Wduplicated-cond -Wduplicated-branches)
endif()

# Called once every folder is read: the targets of the program and the server.
function(tarvolo_strict_warnings)
  foreach(_t IN LISTS ARGN)
    if(TARGET ${_t})
      target_compile_options(${_t} PRIVATE ${TARVOLO_STRICT_WARNINGS})
    endif()
  endforeach()
endfunction()
