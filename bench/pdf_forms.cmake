# The PDF form benchmark builds its 50-page form with the test PDF generator of tests/support.
set(BENCH_SUPPORT ${CMAKE_SOURCE_DIR}/tests/support)
add_executable(bench_pdf_forms pdf_forms.cpp
  ${BENCH_SUPPORT}/test_pdf_builder.cpp ${BENCH_SUPPORT}/test_pdf_builder.h)
target_include_directories(bench_pdf_forms PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_pdf_forms PRIVATE halvix_core PkgConfig::QPDF benchmark::benchmark)
add_dependencies(bench_pdf_forms halvix_pdf)
