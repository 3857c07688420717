# Sets KZ_FORMS_GENERATOR (command) and KZ_FORMS_GENERATOR_DEPS for the forms compiler, a host
# program in both worlds.
if(KZ_WORLD STREQUAL "host")
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/KzFormsCompiler)
  set(KZ_FORMS_GENERATOR $<TARGET_FILE:kzformsgen>)
  set(KZ_FORMS_GENERATOR_DEPS kzformsgen)
else()
  # The firmware compiler targets Windows; the generator must run here, so build it with g++.
  include(ExternalProject)
  set(kz_gen_bin ${CMAKE_BINARY_DIR}/KzFormsCompiler)
  ExternalProject_Add(kzformsgen_host
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${kz_gen_bin}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DKZ_ROOT=${CMAKE_SOURCE_DIR}
               -DKZ_WERROR=${KZ_WERROR}
    BUILD_ALWAYS 1
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${kz_gen_bin}/kzformsgen)
  set(KZ_FORMS_GENERATOR ${kz_gen_bin}/kzformsgen)
  set(KZ_FORMS_GENERATOR_DEPS kzformsgen_host ${kz_gen_bin}/kzformsgen)
endif()
set(KZ_FORMS_OUT ${CMAKE_BINARY_DIR}/KzSetupForms/gen)
