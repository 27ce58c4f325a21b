# Self-checks of the Python references of the wavelet subsystem: the decomposition tree and the
# model's images against sums written out and worked by hand, and the model-file writer.
add_test(NAME oracle_wavelet_model
         COMMAND ${KORVEX_ORACLE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/oracles/check_wavelet_model.py)
