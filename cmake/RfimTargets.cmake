# Helpers that give every target of the project the same build rules.

# Results must be identical bit for bit on every build type: plain IEEE double,
# no contraction into fused multiply-adds, no host-specific instructions. Source
# names in assertion reports start at the project root (HysteresisFiles/...), also
# for headers reached through the published include directories.
add_library(rfim_flags INTERFACE)
target_compile_features(rfim_flags INTERFACE cxx_std_17)
target_compile_options(rfim_flags INTERFACE
  -ffp-contract=off -Wall -Wextra
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}/include/=")

# rfim_publish_headers(<library> <folder>): consumers of <library> include its
# headers as "<folder>/Name.h" and see no other folder of the source tree.
function(rfim_publish_headers library folder)
  set(root ${PROJECT_BINARY_DIR}/include/${library})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${library} PUBLIC ${root})
  target_link_libraries(${library} PUBLIC rfim_flags)
endfunction()

# rfim_program(<target>): a program of the system. A build keeps every program in
# bin/ with the data files in share/rfim beside it, as an installation does, so the
# programs find each other and their data files the same way in both.
set(RFIM_BUILD_BINDIR ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
set(RFIM_BUILD_DATADIR ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/rfim)
# Where the linker can, a program carries the C++ runtime in itself: loading and
# relocating the shared one costs every process about 2 ms before main, which
# short jobs, and scripts that start many of them, notice.
include(CheckLinkerFlag)
check_linker_flag(CXX "-static-libstdc++;-static-libgcc" RFIM_STATIC_RUNTIME)
function(rfim_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RFIM_BUILD_BINDIR})
  target_link_libraries(${target} PRIVATE rfim_flags)
  if(RFIM_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # A program includes the headers of its own folder from the project root.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# rfim_data_file(<file>): a data file of the programs, beside them in the build tree
# and installed with them.
function(rfim_data_file file)
  get_filename_component(name ${file} NAME)
  configure_file(${file} ${RFIM_BUILD_DATADIR}/${name} COPYONLY)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/rfim)
endfunction()

# rfim_optional_part(<option> <what> <requirements-met> <hint> <result-variable>):
# decides whether an optional part is built. ON insists on its requirements, AUTO
# builds it when they are met, OFF leaves it out.
function(rfim_optional_part option what met hint result)
  set(${result} OFF PARENT_SCOPE)
  if("${${option}}" STREQUAL "AUTO")
    if(met)
      set(${result} ON PARENT_SCOPE)
    else()
      message(STATUS "${what} are not built: they need ${hint}")
    endif()
  elseif(${option})
    if(NOT met)
      message(FATAL_ERROR "${option} is ON but ${what} need ${hint} "
                          "(make test installs what the tests need)")
    endif()
    set(${result} ON PARENT_SCOPE)
  endif()
endfunction()

# rfim_python_tests(<prefix> <test_name.py>... [PYTHON <interpreter>] [TIMEOUT <seconds>]
#                   [ENVIRONMENT <NAME=value>...]): the Python tests in the calling
# folder's tests/, all under pytest, one CTest entry <prefix>.<name> per file so that
# they run side by side. Every entry sees the build directory, CMake (for the tests
# that install), matplotlib without a display and no byte-code written into the source
# tree; ENVIRONMENT adds what the folder's tests need. PYTHON is the interpreter the
# tests run with (by default the one the package is built for).
function(rfim_python_tests prefix)
  cmake_parse_arguments(T "" "PYTHON;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT T_PYTHON)
    set(T_PYTHON ${Python3_EXECUTABLE})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  execute_process(COMMAND ${T_PYTHON} -c "import pytest"
                  RESULT_VARIABLE no_pytest OUTPUT_QUIET ERROR_QUIET)
  if(no_pytest)
    if("${RFIM_BUILD_TESTS}" STREQUAL "ON")
      message(FATAL_ERROR "RFIM_BUILD_TESTS is ON but ${T_PYTHON} has no pytest for the tests "
                          "of ${prefix} (make test installs what the tests need)")
    endif()
    message(STATUS "the Python tests of ${prefix} are not run: they need pytest (python3-pytest)")
    return()
  endif()
  list(APPEND T_ENVIRONMENT RFIM_BUILD_DIR=${PROJECT_BINARY_DIR} CMAKE_COMMAND=${CMAKE_COMMAND}
       MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1)
  foreach(file ${T_UNPARSED_ARGUMENTS})
    if(NOT file MATCHES "^test_(.+)\\.py$")
      message(FATAL_ERROR "rfim_python_tests: ${file} is not named test_<name>.py")
    endif()
    set(name ${CMAKE_MATCH_1})
    add_test(NAME ${prefix}.${name}
             COMMAND ${T_PYTHON} -m pytest -q -p no:cacheprovider ${file}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}")
  endforeach()
endfunction()
