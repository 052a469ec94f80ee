# The start-up benchmark: the driver, which also runs Halvix through the host's main window,
# and the bare Qt Widgets window it is measured against, which links nothing of Halvix.
add_executable(bench_startup startup.cpp startup/first_frame.h)
target_include_directories(bench_startup PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(bench_startup PRIVATE halvix_host)
add_dependencies(bench_startup halvix_app bench_startup_bare_window)

add_executable(bench_startup_bare_window startup/bare_window.cpp startup/first_frame.h)
target_link_libraries(bench_startup_bare_window PRIVATE halvix_common Qt6::Widgets)
