# Fuzzing of what reads outside input, with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, when clang and its fuzzer runtime are installed.
#
# rfim_fuzz_target(<name> SOURCES <file>... INPUTS <directory>... [LINK_OPTIONS <option>...])
# builds the fuzzer <name> from the sources (each compiled once for all fuzzers,
# in parallel) and adds two tests, run in a working directory of their own:
# <name>_regressions runs every input of the directories (a corpus, and the
# inputs that once failed) once, <name>_run fuzzes for 20 seconds more from them.
find_program(RFIM_CLANGXX NAMES clang++ clang++-14)
set(RFIM_FUZZ_COMPILE -std=c++17 -g -O1 -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all -I${PROJECT_SOURCE_DIR})
set(RFIM_FUZZ_LINK -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -pthread)
set(RFIM_FUZZ FALSE)
if(RFIM_CLANGXX)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${probe} "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${RFIM_CLANGXX} ${RFIM_FUZZ_COMPILE} ${RFIM_FUZZ_LINK} ${probe}
                          -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(RFIM_FUZZ TRUE)
  endif()
endif()
if(NOT RFIM_FUZZ)
  message(STATUS "clang++ with the libFuzzer runtime not found: the fuzz tests are not run")
endif()

file(GLOB RFIM_FUZZ_HEADERS ${PROJECT_SOURCE_DIR}/HysteresisFiles/*.h ${PROJECT_SOURCE_DIR}/batch/*.h
     ${PROJECT_SOURCE_DIR}/common/*.h
     ${PROJECT_SOURCE_DIR}/console/*.h ${PROJECT_SOURCE_DIR}/display/*.h)
set(RFIM_FUZZ_OBJECTS ${PROJECT_BINARY_DIR}/fuzz-objects)

function(rfim_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;INPUTS;LINK_OPTIONS" ${ARGN})
  set(objects)
  foreach(source ${F_SOURCES})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    set(object ${RFIM_FUZZ_OBJECTS}/${relative}.o)
    get_property(made GLOBAL PROPERTY "rfim_fuzz_object ${object}")
    if(NOT made)
      set_property(GLOBAL PROPERTY "rfim_fuzz_object ${object}" TRUE)
      get_filename_component(directory ${object} DIRECTORY)
      file(MAKE_DIRECTORY ${directory})
      add_custom_command(OUTPUT ${object}
        COMMAND ${RFIM_CLANGXX} ${RFIM_FUZZ_COMPILE} -c ${source} -o ${object}
        DEPENDS ${source} ${RFIM_FUZZ_HEADERS}
        COMMENT "Compiling ${relative} for the fuzzers" VERBATIM)
    endif()
    list(APPEND objects ${object})
  endforeach()
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${fuzzer}
    COMMAND ${RFIM_CLANGXX} ${RFIM_FUZZ_LINK} ${F_LINK_OPTIONS} ${objects} -o ${fuzzer}
    DEPENDS ${objects}
    COMMENT "Linking the ${name} fuzz target with clang" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${fuzzer})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-work)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}_regressions COMMAND ${fuzzer} -runs=0 -close_fd_mask=3 ${F_INPUTS}
           WORKING_DIRECTORY ${work})
  add_test(NAME ${name}_run
           COMMAND sh -c "rm -rf corpus artifacts && mkdir corpus artifacts && exec \"$0\" -max_total_time=20 -close_fd_mask=3 -artifact_prefix=artifacts/ corpus \"$@\""
                   ${fuzzer} ${F_INPUTS}
           WORKING_DIRECTORY ${work})
  set_tests_properties(${name}_run PROPERTIES TIMEOUT 120)
endfunction()
