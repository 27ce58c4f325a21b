# The model-based benchmark prepares the demo's model-based scenario.
target_link_libraries(bench_mbr PRIVATE korvex_demo_scenario)
target_include_directories(bench_mbr PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
