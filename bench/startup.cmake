# The start-up benchmark: the driver, which starts the halvix program and the bare Qt Widgets
# window it is measured against; the bare window links nothing of Halvix.
add_executable(bench_startup startup.cpp)
target_link_libraries(bench_startup PRIVATE halvix_common Qt6::Core)
add_dependencies(bench_startup halvix bench_startup_bare_window)

add_executable(bench_startup_bare_window startup/bare_window.cpp)
target_link_libraries(bench_startup_bare_window PRIVATE halvix_common Qt6::Widgets)
