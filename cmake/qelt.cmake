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

# qelt_delay_import(NAME LIB DLL): an interface target NAME to link instead of the system import
# library LIB, with which DLL is loaded at the first call into it rather than at start-up: dlltool's
# delay-import library over every function LIB names, and MinGW-w64's delay-load helper.
function(qelt_delay_import name lib dll)
  find_library(${name}_system ${lib} REQUIRED)
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${${name}_system} OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imports "${symbols}")
  list(REMOVE_DUPLICATES imports)
  list(TRANSFORM imports REPLACE "^__imp_" "")
  list(JOIN imports "\n" exports)
  set(def ${CMAKE_BINARY_DIR}/delay-import/${lib}.def)
  set(out ${CMAKE_BINARY_DIR}/delay-import/lib${lib}_delay.a)
  file(WRITE ${def} "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
  add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${dll} --output-delaylib ${out}
                     DEPENDS ${def} VERBATIM)
  add_custom_target(${name}_archive DEPENDS ${out})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${out} delayimp)
  add_dependencies(${name} ${name}_archive)
endfunction()
