# The simulator's own tests need the simulator library (and libpng, which it brings along, to
# decode the PNGs it writes).
target_link_libraries(test_simulator PRIVATE korvex_simulator)
