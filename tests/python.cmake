# The Python package (python/): its pytest suite run against the library of this build (the
# package finds it through KORVEXCTCL_LIBRARY, and the kernel program beside it), and one real
# `pip install ./python` into a fresh virtual environment, whose installed package is tested
# on its own library.
set(KORVEX_PYTHON ${KORVEX_ORACLE_PYTHON} CACHE FILEPATH "Python with NumPy, SciPy, h5py, matplotlib and pytest")

set(_python_environment "KORVEXCTCL_LIBRARY=$<TARGET_FILE:korvexctcl>;KORVEXCTCL_CLFAULT=$<TARGET_FILE:clfault>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1;OMP_WAIT_POLICY=passive;KORVEX_ORACLE_PYTHON=${KORVEX_ORACLE_PYTHON}")
if(KORVEX_SANITIZE)
  # Python is not instrumented: the sanitizer runtime comes first, and Python's own leaks are not
  # ours to report.
  list(APPEND _python_environment "LD_PRELOAD=${KORVEX_SANITIZER_RUNTIME}"
       "ASAN_OPTIONS=detect_leaks=0:protect_shadow_gap=0")
endif()
add_test(NAME python_package
         COMMAND ${KORVEX_PYTHON} -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/python/tests)
set_tests_properties(python_package PROPERTIES ENVIRONMENT "${_python_environment}" TIMEOUT 900)

# The installed package builds its own library (without the sanitizers): the plain pass runs it.
if(KORVEX_SANITIZE)
  return()
endif()
add_test(NAME python_pip_install
         COMMAND bash ${PROJECT_SOURCE_DIR}/python/tests/check_pip_install.sh ${PROJECT_BINARY_DIR}/python-install
                 ${PROJECT_SOURCE_DIR} ${KORVEX_PYTHON})
set_tests_properties(python_pip_install PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;OMP_WAIT_POLICY=passive"
    TIMEOUT 900)
