# Octave tests of the quillmap plug-in with the korvexctcl gateway that creates the library's
# context, against the PyWavelets oracle.
set(_qm_plugins "${CMAKE_BINARY_DIR}/mex/quillmap:${CMAKE_BINARY_DIR}/mex/korvexctcl")
if(NOT TARGET quillmap_mex OR NOT TARGET korvexctcl_mex)
  message(STATUS "quillmap or korvexctcl plug-in not built: their Octave tests are not registered")
elseif(NOT KORVEX_OCTAVE_CLI)
  message(STATUS "octave-cli not found: the quillmap tests are not registered")
else()
  file(GLOB _qm_scripts CONFIGURE_DEPENDS ${KORVEX_OCTAVE_TEST_DIR}/test_quillmap_*.m)
  foreach(script ${_qm_scripts})
    get_filename_component(name ${script} NAME_WE)
    # The kernel program comes from the library's own folder: nothing tells Octave where it is.
    korvex_add_octave_test(${name} "${_qm_plugins}"
        ENVIRONMENT "KORVEX_TEST_PYTHON=${KORVEX_ORACLE_PYTHON}"
                    "KORVEX_TEST_ORACLE=${CMAKE_CURRENT_SOURCE_DIR}/oracles/wavelet.py")
  endforeach()
endif()
