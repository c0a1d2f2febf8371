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

# A libFuzzer target; CI runs each briefly.
function(korvi_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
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
