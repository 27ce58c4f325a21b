# The kernel program's twiddle table is the generator's output, not a hand edit.
find_package(Python3 COMPONENTS Interpreter QUIET)
add_test(NAME kernel_twiddle_table
         COMMAND bash -c "cp '${PROJECT_SOURCE_DIR}/kernels/korvexct.cl' \"$0\" && /usr/bin/python3 '${PROJECT_SOURCE_DIR}/scripts/gen-twiddles.py' \"$0\" && cmp \"$0\" '${PROJECT_SOURCE_DIR}/kernels/korvexct.cl'"
                 ${CMAKE_CURRENT_BINARY_DIR}/korvexct_twiddles.cl)
