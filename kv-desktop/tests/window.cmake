# Window tests: the testdrive over the fixture site, run on
# a private X display.

find_package(nlohmann_json REQUIRED)
add_executable(kv_window_tests window_test.cpp window_memory_test.cpp notifications_test.cpp
  testdrive_session.cpp session_bus.cpp local_broker_stub.cpp
  ${PROJECT_SOURCE_DIR}/src/app/notice_text.cpp)
target_include_directories(kv_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kv_window_tests PRIVATE GTest::gtest_main nlohmann_json::nlohmann_json
                      PkgConfig::KV_GUI Threads::Threads)
target_compile_definitions(kv_window_tests PRIVATE
  KV_TESTDRIVE="$<TARGET_FILE:kv-desktop-testdrive-site>"
  KV_DESKTOP="$<TARGET_FILE:kv-desktop>"
  KV_NOTIFY_RECORDER="$<TARGET_FILE:kv-notify-recorder>"
  KV_NOTIFY_BUS_CONF="${CMAKE_CURRENT_SOURCE_DIR}/notify-bus.conf"
  KV_SITE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/window-site")
add_dependencies(kv_window_tests kv-desktop-testdrive-site kv-desktop kv-notify-recorder)
add_test(NAME desktop.window
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-display.sh $<TARGET_FILE:kv_window_tests>)
# About twenty windows, each started fresh; a busy machine takes its time.
set_tests_properties(desktop.window PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
