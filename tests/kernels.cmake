# The kernel program's twiddle table, produced by the build, equals float32(cos) from NumPy.
add_test(NAME kernel_twiddle_table
         COMMAND ${KORVEX_ORACLE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/oracles/twiddle_table.py ${KORVEX_KERNEL_PROGRAM})
