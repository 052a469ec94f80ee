# The hot-key latency benchmark drives the X server through the XTest keyboard of the tests,
# compiled in from tests/support. It needs an X server: run it under tests/run-with-display.
set(BENCH_SUPPORT ${CMAKE_SOURCE_DIR}/tests/support)
add_executable(bench_hotkey_latency hotkey_latency.cpp
  ${BENCH_SUPPORT}/x11/x_test_keyboard.cpp ${BENCH_SUPPORT}/x11/x_test_keyboard.h)
target_include_directories(bench_hotkey_latency PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_hotkey_latency PRIVATE halvix_host Qt6::Test)
