# The record mapping needs the application core only.
add_executable(bench_eakte_mapping eakte_mapping.cpp)
target_link_libraries(bench_eakte_mapping PRIVATE halvix_core benchmark::benchmark)
