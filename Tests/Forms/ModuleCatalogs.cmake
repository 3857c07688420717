# A module's catalogs as the compiler takes them: a copy of the real ones compiles, and each
# broken copy is refused with the reason.
#   cmake -DGEN=<kzformsgen> -DSRC=<catalog folder> -DWORK=<scratch folder> -P ModuleCatalogs.cmake
cmake_minimum_required(VERSION 3.20)
function(compile dir expect)
  execute_process(COMMAND ${GEN} --catalogs ${dir} --symbol Probe --out ${dir}/Probe.cpp
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the real catalogs did not compile: ${err}")
    endif()
  elseif(rc EQUAL 0 OR NOT err MATCHES "${expect}")
    message(FATAL_ERROR "expected a refusal matching '${expect}', got ${rc}: ${err}")
  endif()
endfunction()

# case: file, regex to replace, replacement, the refusal expected
set(cases
  "da-DA.txt|\n3 [^\n]*||da-DA.txt: id 3 missing"
  "de-DE.txt|\n1 ([^\n]*)|\n1 \\1\n99 Extra|de-DE.txt: id 99 not in en-US"
  "fi-FI.txt|\n1 [^\n]*|\n1 Finnish|fi-FI.txt: string 1 must be the language's own name"
  "sv-SV.txt|\n2 [^\n]*|\n2 \\\\q|sv-SV.txt:[0-9]+: bad escape")
file(REMOVE_RECURSE ${WORK})
file(COPY ${SRC}/ DESTINATION ${WORK}/real)
compile(${WORK}/real "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 match)
  list(GET parts 2 with)
  list(GET parts 3 expect)
  math(EXPR n "${n} + 1")
  file(COPY ${SRC}/ DESTINATION ${WORK}/${n})
  file(READ ${WORK}/${n}/${file} text)
  string(REGEX REPLACE "${match}" "${with}" broken "${text}")
  if(broken STREQUAL text)
    message(FATAL_ERROR "case ${n}: '${match}' changed nothing in ${file}")
  endif()
  file(WRITE ${WORK}/${n}/${file} "${broken}")
  compile(${WORK}/${n} "${expect}")
endforeach()
file(REMOVE_RECURSE ${WORK})
