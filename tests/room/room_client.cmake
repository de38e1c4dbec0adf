# The room client's tests. Those that need real room services run a second
# time through with_room_servers.py, which starts the native qelt-room-server
# on loopback for that run only (the Windows build uses the native build's
# server and trusts the run's CA in a Wine prefix of its own).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_library(qelt_room_test_support STATIC support/fake_servers.cpp)
target_include_directories(qelt_room_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(qelt_room_test_support PUBLIC qelt_room GTest::gtest)
if(WIN32)
  target_sources(qelt_room_test_support PRIVATE support/loopback_win32.cpp)
  target_link_libraries(qelt_room_test_support PUBLIC ws2_32)
else()
  target_sources(qelt_room_test_support PRIVATE support/loopback_posix.cpp)
endif()

qelt_test(room_transport_test SOURCES transport_test.cpp service_url_test.cpp transport_choices_test.cpp
          LIBS qelt_room_test_support)
if(WIN32)
  target_sources(room_transport_test PRIVATE transport_get_win32_test.cpp)
endif()
qelt_test(room_client_test SOURCES room_client_test.cpp LIBS qelt_room_test_support)
qelt_test(room_update_test SOURCES room_update_test.cpp LIBS qelt_room)
qelt_test(room_hints_test SOURCES hints_test.cpp room_tick_rules_test.cpp room_log_test.cpp LIBS qelt_room)

if(WIN32)
  set(world windows)
  set(QELT_NATIVE_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/linux" CACHE PATH "Native build used by cross-build checks")
  add_executable(qelt-test-trust trust_root_win32.cpp)
  target_link_options(qelt-test-trust PRIVATE -municode)
  target_link_libraries(qelt-test-trust PRIVATE crypt32)
  set(room_servers ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/with_room_servers.py
      --server ${QELT_NATIVE_BUILD_DIR}/server/qelt-room-server
      --wine-run ${PROJECT_SOURCE_DIR}/scripts/wine-run --wine-prefix ${PROJECT_BINARY_DIR}/wineprefix-room
      --trust-tool $<TARGET_FILE:qelt-test-trust> -- ${PROJECT_SOURCE_DIR}/scripts/wine-run)
else()
  set(world linux)
  set(room_servers ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/with_room_servers.py
      --server $<TARGET_FILE:qelt-room-server> --)
endif()

foreach(name room_transport_test room_client_test)
  add_test(NAME ${name}_with_service COMMAND ${room_servers} $<TARGET_FILE:${name}> --gtest_filter=*WithService*)
  set_tests_properties(${name}_with_service PROPERTIES LABELS "${world}" TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()

# Two bots in one room over HTTPS: both native here; in the Windows build the
# native bot meets the Windows bot running under Wine.
if(WIN32)
  add_test(NAME room_bots_e2e COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bots_e2e.py
           --server ${QELT_NATIVE_BUILD_DIR}/server/qelt-room-server
           --bot-a ${QELT_NATIVE_BUILD_DIR}/tools/room-bot/qelt-room-bot --bot-b $<TARGET_FILE:qelt-room-bot>
           --wine-run ${PROJECT_SOURCE_DIR}/scripts/wine-run --wine-prefix ${PROJECT_BINARY_DIR}/wineprefix-room
           --trust-tool $<TARGET_FILE:qelt-test-trust>)
else()
  add_test(NAME room_bots_e2e COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bots_e2e.py
           --server $<TARGET_FILE:qelt-room-server> --bot-a $<TARGET_FILE:qelt-room-bot>
           --bot-b $<TARGET_FILE:qelt-room-bot>)
endif()
set_tests_properties(room_bots_e2e PROPERTIES LABELS "${world}" TIMEOUT 600 SKIP_RETURN_CODE 77)

# The room dialog's texts.
qelt_test(room_status_test SOURCES room_status_test.cpp LIBS qelt_room)
