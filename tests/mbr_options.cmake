# The options of the model-based reconstruction are tested on the demo's simulated scenario.
target_link_libraries(test_mbr_options PRIVATE korvex_demo_scenario)
