# Compiles every header alone, then all at once, with the firmware world's flags.
set(flags --target=x86_64-unknown-windows -std=c++20 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-delayed-template-parsing -fshort-wchar -Wall -Wextra -Werror -fsyntax-only
    -I${INCLUDE_DIR} -x c++)
set(all "")
foreach(h ${HEADERS})
  string(APPEND all "#include \"${h}\"\n")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fw_check.cpp "#include \"${h}\"\n#include \"${h}\"\n")
  execute_process(COMMAND ${CLANG} ${flags} ${CMAKE_CURRENT_BINARY_DIR}/fw_check.cpp RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${h} does not compile for the firmware target:\n${err}")
  endif()
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fw_check.cpp "${all}")
execute_process(COMMAND ${CLANG} ${flags} ${CMAKE_CURRENT_BINARY_DIR}/fw_check.cpp RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the headers do not compile together for the firmware target:\n${err}")
endif()
list(LENGTH HEADERS n)
message(STATUS "${n} headers compile for the firmware target")
