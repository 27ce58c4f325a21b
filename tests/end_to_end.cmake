# The end-to-end test runs the demo scenario: it needs the simulator and the scenario sources.
target_link_libraries(test_end_to_end PRIVATE korvex_demo_scenario)
target_link_libraries(test_mbr_driver PRIVATE korvex_demo_scenario)
