# The tests that run the demo scenario need the simulator and the scenario sources.
target_link_libraries(test_end_to_end PRIVATE korvex_demo_scenario)
target_link_libraries(test_mbr_driver PRIVATE korvex_demo_scenario)
target_link_libraries(test_file_safety PRIVATE korvex_demo_scenario)
