# Helpers shared by every subdirectory.

# qelt_test(NAME SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, registered as one CTest test. Under the windows
# preset CTest runs it through scripts/wine-run (the cross-compiling emulator).
function(qelt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QELT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QELT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(WIN32)
    set(world windows)
  else()
    set(world linux)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${world};${T_LABELS}" TIMEOUT 600)
endfunction()

# Console tools take wide arguments through wmain on Windows.
function(qelt_tool name)
  add_executable(${name} ${ARGN})
  if(WIN32)
    target_link_options(${name} PRIVATE -municode)
  endif()
endfunction()
