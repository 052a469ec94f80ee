# The agent screen benchmark builds the real agent page over the application's services, with the
# language-model server pointed at the fake of the tests and its PDFs from the test PDF generator,
# both compiled in from tests/support.
set(BENCH_SUPPORT ${CMAKE_SOURCE_DIR}/tests/support)
set(AGENT_SCREEN_SUPPORT temp_app_data servers/local_http_server servers/fake_ollama_server test_pdf_builder)
list(TRANSFORM AGENT_SCREEN_SUPPORT PREPEND ${BENCH_SUPPORT}/ OUTPUT_VARIABLE AGENT_SCREEN_SOURCES)
list(TRANSFORM AGENT_SCREEN_SOURCES APPEND .cpp)
add_executable(bench_agent_screen agent_screen.cpp ${AGENT_SCREEN_SOURCES})
target_include_directories(bench_agent_screen PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_agent_screen PRIVATE halvix_app Qt6::Test PkgConfig::QPDF benchmark::benchmark)
