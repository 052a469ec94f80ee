# The dictation pipeline benchmark runs the application's own clients against the local fake
# servers and the fake host microphone of the tests, compiled in from tests/support.
set(BENCH_SUPPORT ${CMAKE_SOURCE_DIR}/tests/support)
add_executable(bench_dictation_pipeline dictation_pipeline.cpp
  ${BENCH_SUPPORT}/servers/local_http_server.cpp ${BENCH_SUPPORT}/servers/local_http_server.h
  ${BENCH_SUPPORT}/servers/fake_ollama_server.cpp ${BENCH_SUPPORT}/servers/fake_ollama_server.h
  ${BENCH_SUPPORT}/fakes/fake_host_microphone.cpp ${BENCH_SUPPORT}/fakes/fake_host_microphone.h)
target_include_directories(bench_dictation_pipeline PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_dictation_pipeline PRIVATE halvix_app)
