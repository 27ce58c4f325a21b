# The Python interpreter of the test and benchmark oracles: the first candidate that imports
# NumPy, SciPy and PyWavelets.  Candidates: KORVEX_ORACLE_PYTHON when given, the interpreter
# CMake's FindPython3 picks, and the system's own python3 (where the distribution's packages of
# the oracles live; a user's pyenv or virtual environment on PATH may lack them).
if(NOT DEFINED KORVEX_ORACLE_PYTHON_CHECKED)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  find_program(KORVEX_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin /usr/local/bin NO_DEFAULT_PATH)
  set(_candidates ${KORVEX_ORACLE_PYTHON} ${Python3_EXECUTABLE} ${KORVEX_SYSTEM_PYTHON})
  set(_chosen "")
  foreach(candidate ${_candidates})
    execute_process(COMMAND ${candidate} -c "import numpy, scipy, pywt"
                    RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
    if(_status EQUAL 0)
      set(_chosen ${candidate})
      break()
    endif()
  endforeach()
  if(NOT _chosen)
    message(WARNING "No Python interpreter with NumPy, SciPy and PyWavelets: the oracle tests will fail "
                    "(run scripts/install-deps.sh, or set KORVEX_ORACLE_PYTHON)")
    set(_chosen ${Python3_EXECUTABLE})
  endif()
  set(KORVEX_ORACLE_PYTHON ${_chosen} CACHE FILEPATH "Python interpreter of the test and benchmark oracles" FORCE)
  set(KORVEX_ORACLE_PYTHON_CHECKED ON CACHE INTERNAL "")
  message(STATUS "Oracle Python: ${KORVEX_ORACLE_PYTHON}")
endif()
