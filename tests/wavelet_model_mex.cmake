# Octave tests of the wavelet-model reconstruction through the korvexctcl gateway, against the
# PyWavelets and SciPy host evaluation.
if(NOT TARGET korvexctcl_mex)
  message(STATUS "korvexctcl gateway not built: its wavelet-model tests are not registered")
elseif(NOT KORVEX_OCTAVE_CLI)
  message(STATUS "octave-cli not found: the korvexctcl wavelet-model tests are not registered")
else()
  file(GLOB _kx_scripts CONFIGURE_DEPENDS ${KORVEX_OCTAVE_TEST_DIR}/test_korvexctcl_*.m)
  foreach(script ${_kx_scripts})
    get_filename_component(name ${script} NAME_WE)
    set(limit "")
    if(name IN_LIST KORVEX_OCTAVE_FIFO_SCRIPTS)
      set(limit TIME_LIMIT ${KORVEX_OCTAVE_FIFO_TIME_LIMIT})
    endif()
    korvex_add_octave_test(${name} "${CMAKE_BINARY_DIR}/mex/korvexctcl" ${limit}
        ENVIRONMENT "KORVEX_TEST_PYTHON=${KORVEX_ORACLE_PYTHON}"
                    "KORVEX_TEST_ORACLE=${CMAKE_CURRENT_SOURCE_DIR}/oracles/wavelet.py")
  endforeach()
endif()
