# The position tests record their point sources with the simulator.
target_link_libraries(test_positions PRIVATE korvex_simulator)
