# Adds every immediate sub-folder of DIR that has a CMakeLists.txt, so each
# component owns its own test, benchmark and fuzz folders.
function(korvi_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# A GoogleTest executable registered with CTest. LABELS lets CI pick the
# threaded suites for the ThreadSanitizer build.
function(korvi_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
endfunction()

# What every fuzz target builds with, made once: the fuzz/ headers and the
# input splitter, FuzzedDataProvider.h, a standalone header of clang's
# libFuzzer runtime (libclang-rt-14-dev). Other compilers reach it through a
# link to that one file: clang's whole include folder would shadow the
# compiler's own headers. Outside the fuzz build, the replay driver, compiled
# once for all targets.
function(korvi_fuzz_support)
  if(TARGET korvi_fuzz_support)
    return()
  endif()
  add_library(korvi_fuzz_support INTERFACE)
  target_include_directories(korvi_fuzz_support INTERFACE ${PROJECT_SOURCE_DIR}/fuzz)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    file(GLOB candidates /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
    if(NOT candidates)
      message(FATAL_ERROR "FuzzedDataProvider.h not found: install libclang-rt-14-dev (scripts/setup.sh)")
    endif()
    list(SORT candidates)
    list(GET candidates -1 header)
    set(dir ${CMAKE_BINARY_DIR}/fuzz-include)
    file(MAKE_DIRECTORY ${dir}/fuzzer)
    file(CREATE_LINK ${header} ${dir}/fuzzer/FuzzedDataProvider.h SYMBOLIC)
    target_include_directories(korvi_fuzz_support SYSTEM INTERFACE ${dir})
  endif()
  if(NOT KORVI_FUZZ)
    add_library(korvi_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
endfunction()

# A fuzz target. In the fuzz build it is a libFuzzer binary that CI runs
# briefly; in every other build with tests it is linked with the replay driver
# and replays fuzz/seeds/NAME (seeds and every crash input once found) as an
# ordinary test, so a regression found once stays found.
function(korvi_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  korvi_fuzz_support()
  add_executable(${name} ${F_SOURCES})
  if(KORVI_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    # Linked directly: an object library's objects do not pass through another target.
    target_link_libraries(${name} PRIVATE korvi_fuzz_replay)
    add_test(NAME ${name}_corpus COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name})
    set_tests_properties(${name}_corpus PROPERTIES LABELS "fuzz-corpus" TIMEOUT 300)
  endif()
  target_link_libraries(${name} PRIVATE korvi_fuzz_support ${F_LIBS})
endfunction()

# A Node.js test (node --test SCRIPT) calling libKorviAX through koffi, as the
# host does. Not in sanitizer builds: their runtimes cannot be loaded into node.
function(korvi_add_node_test name script)
  if(KORVI_SANITIZE OR KORVI_TSAN)
    return()
  endif()
  find_program(NODE_EXECUTABLE node)
  if(NOT NODE_EXECUTABLE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${NODE_EXECUTABLE} --test ${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KORVI_AX_LIBRARY=$<TARGET_FILE:KorviAX>" TIMEOUT 300)
endfunction()
