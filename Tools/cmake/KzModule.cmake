# kz_library(NAME SOURCES...) and kz_image(NAME KIND SOURCES... [LIBS ...] [GUID ...]) build the
# same sources for whichever world this build tree is.
#   KIND: application | driver
# Firmware: NAME.efi in ${KZ_EFI_DIR}. Host: NAME.so in ${KZ_HOST_MODULE_DIR}, which the host
# model copies and loads afresh for every LoadImage, so each load has its own module state.

set(KZ_EFI_DIR ${CMAKE_BINARY_DIR}/../efi CACHE PATH "Where firmware images go")
set(KZ_HOST_MODULE_DIR ${CMAKE_BINARY_DIR}/modules CACHE PATH "Where host module objects go")

# Every target of both worlds builds without warnings; KZ_WERROR=OFF lets the warnings of a newer
# compiler through until they are fixed.
option(KZ_WERROR "Treat compiler warnings as errors" ON)
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers $<$<BOOL:${KZ_WERROR}>:-Werror>)

# OFF only for the benchmark tree, which runs under valgrind to count instructions.
option(KZ_HOST_SANITIZE "Build the host world with ASan and UBSan" ON)
if(KZ_WORLD STREQUAL "host")
  set(KZ_SANITIZE "")
  if(KZ_HOST_SANITIZE)
    set(KZ_SANITIZE "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
  endif()
  set(KZ_HOST_FLAGS -fPIC -g -fno-exceptions -fno-rtti)
  separate_arguments(KZ_SANITIZE_LIST UNIX_COMMAND "${KZ_SANITIZE}")
  add_compile_options(${KZ_SANITIZE_LIST})
  add_link_options(${KZ_SANITIZE_LIST})
  add_compile_definitions(KZ_HOST=1)
else()
  add_compile_definitions(KZ_EFI=1)
  # The switches here are small: compare chains take fewer bytes than jump tables.
  add_compile_options(-fno-jump-tables)
endif()

function(kz_library NAME)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${NAME} STATIC ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR}/Include ${CMAKE_SOURCE_DIR})
  if(KZ_WORLD STREQUAL "host")
    # Hidden, so a module object never binds to a copy of the same symbol in the test program.
    target_compile_options(${NAME} PRIVATE ${KZ_HOST_FLAGS})
    set_target_properties(${NAME} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  endif()
  if(A_LIBS)
    target_link_libraries(${NAME} PUBLIC ${A_LIBS})
  endif()
endfunction()

function(kz_image NAME KIND)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(srcs ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  if(KZ_WORLD STREQUAL "host")
    add_library(${NAME} MODULE ${srcs})
    set_target_properties(${NAME} PROPERTIES PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${KZ_HOST_MODULE_DIR} CXX_VISIBILITY_PRESET hidden)
    target_compile_options(${NAME} PRIVATE ${KZ_HOST_FLAGS})
    target_link_options(${NAME} PRIVATE -Wl,--no-undefined -Wl,-u,KzEfiMain)
  else()
    add_executable(${NAME} ${srcs})
    if(KIND STREQUAL "driver")
      set(sub efi_boot_service_driver)
    else()
      set(sub efi_application)
    endif()
    set_target_properties(${NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KZ_EFI_DIR} SUFFIX ".efi"
      LINK_FLAGS "/entry:KzEfiMain /subsystem:${sub}")
  endif()
  target_include_directories(${NAME} PRIVATE ${CMAKE_SOURCE_DIR}/Include ${CMAKE_SOURCE_DIR})
  target_link_libraries(${NAME} PRIVATE ${A_LIBS} Kit)
endfunction()

# kz_image_variant(NAME KIND OF BASE DEFINES ...): BASE's sources and libraries built once more with
# DEFINES, for an image tests serve in BASE's place (the menus with their timing lines).
function(kz_image_variant NAME KIND)
  cmake_parse_arguments(A "" "OF" "DEFINES" ${ARGN})
  get_target_property(dir ${A_OF} SOURCE_DIR)
  get_target_property(srcs ${A_OF} SOURCES)
  get_target_property(libs ${A_OF} LINK_LIBRARIES)
  list(TRANSFORM srcs PREPEND ${dir}/ REGEX "^[^/]")
  kz_image(${NAME} ${KIND} SOURCES ${srcs} LIBS ${libs})
  target_compile_definitions(${NAME} PRIVATE ${A_DEFINES})
endfunction()
