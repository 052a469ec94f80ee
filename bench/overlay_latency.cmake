# The overlay latency benchmark drives the whole halvix program from outside with the desktop
# pieces of the tests (XTest keyboard, window manager, private PulseAudio server, the program
# with its account), compiled in from tests/support. It needs an X server: run it under
# tests/run-with-display.
set(BENCH_SUPPORT ${CMAKE_SOURCE_DIR}/tests/support)
set(OVERLAY_LATENCY_SUPPORT program/halvix_program servers/local_http_server audio/pulse_audio_daemon
  audio/pulse_audio_events servers/refused_port x11/window_manager x11/x11_map_watch x11/x11_probe x11/x_test_keyboard)
list(TRANSFORM OVERLAY_LATENCY_SUPPORT PREPEND ${BENCH_SUPPORT}/ OUTPUT_VARIABLE OVERLAY_LATENCY_SOURCES)
list(TRANSFORM OVERLAY_LATENCY_SOURCES APPEND .cpp)
add_executable(bench_overlay_latency overlay_latency.cpp latency_figures.h ${OVERLAY_LATENCY_SOURCES})
target_include_directories(bench_overlay_latency PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_overlay_latency PRIVATE halvix_host halvix_core Qt6::Test Qt6::Network QCoro6::Core)
add_dependencies(bench_overlay_latency halvix)
