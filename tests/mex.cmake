# Tests of the MEX plug-ins: Octave scripts in tests/octave run by octave-cli with the plug-in's
# build directory on the path, the C++ tests of the backproject exports, and the build checks
# (32-bit Windows compile, vectorisation report).
include(${PROJECT_SOURCE_DIR}/mex/backproject/BackprojectFlags.cmake)

set(KORVEX_OCTAVE_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/octave)
set(KORVEX_BACKPROJECT_MEX_FILE ${CMAKE_BINARY_DIR}/mex/backproject/backproject.mex)
find_program(KORVEX_OCTAVE_CLI octave-cli)
find_program(KORVEX_TIMEOUT timeout)
# Scripts that hand the plug-ins FIFOs: a plug-in that waits on one would hang the host.
set(KORVEX_OCTAVE_FIFO_SCRIPTS test_tarnwick_fifos_and_folders test_korvexctcl_model_paths)
set(KORVEX_OCTAVE_FIFO_TIME_LIMIT 20)

# korvex_add_octave_test(<script> <plug-in build dir> [ENVIRONMENT ...] [NAME <test name>]
#                        [TIME_LIMIT <seconds>]):
# runs tests/octave/<script>.m; the script fails by raising an error.  TIME_LIMIT runs it under
# timeout(1), ending with SIGKILL what does not end on SIGTERM: for scripts that exercise a fault
# which would hang the host (Octave blocked in a system call ignores SIGTERM).
# PRELOAD lists libraries to preload; in the sanitizer build the sanitizer runtime comes first,
# since Octave itself is not instrumented, and Octave's own leaks are not ours to report.
function(korvex_add_octave_test script plugin_dir)
  cmake_parse_arguments(arg "" "NAME;TIME_LIMIT" "ENVIRONMENT;PRELOAD" ${ARGN})
  if(NOT arg_NAME)
    set(arg_NAME octave_${script})
  endif()
  set(preload ${arg_PRELOAD})
  set(environment "OMP_WAIT_POLICY=passive" "KORVEX_ORACLE_PYTHON=${KORVEX_ORACLE_PYTHON}" ${arg_ENVIRONMENT})
  if(KORVEX_SANITIZE)
    list(PREPEND preload ${KORVEX_SANITIZER_RUNTIME})
    list(APPEND environment "ASAN_OPTIONS=detect_leaks=0:protect_shadow_gap=0")
  endif()
  if(preload)
    string(REPLACE ";" ":" preload "${preload}")
    list(APPEND environment "LD_PRELOAD=${preload}")
  endif()
  set(limit "")
  if(arg_TIME_LIMIT)
    if(NOT KORVEX_TIMEOUT)
      message(FATAL_ERROR "timeout(1) not found: ${arg_NAME} needs it")
    endif()
    set(limit ${KORVEX_TIMEOUT} --kill-after=5 ${arg_TIME_LIMIT})
  endif()
  add_test(NAME ${arg_NAME}
           COMMAND ${limit} ${KORVEX_OCTAVE_CLI} --norc --no-history --quiet
                   --path ${plugin_dir} --path ${KORVEX_OCTAVE_TEST_DIR} --eval ${script})
  set_tests_properties(${arg_NAME} PROPERTIES
      ENVIRONMENT "${environment}"
      TIMEOUT 120)
endfunction()

if(NOT TARGET backproject_mex)
  message(STATUS "backproject plug-in not built: its Octave tests are not registered")
elseif(NOT KORVEX_OCTAVE_CLI)
  message(STATUS "octave-cli not found: the Octave tests of the plug-ins are not registered")
else()
  file(GLOB _bp_scripts CONFIGURE_DEPENDS ${KORVEX_OCTAVE_TEST_DIR}/test_backproject_*.m)
  foreach(script ${_bp_scripts})
    get_filename_component(name ${script} NAME_WE)
    korvex_add_octave_test(${name} ${CMAKE_BINARY_DIR}/mex/backproject)
  endforeach()
  # Preloaded, the plug-in comes before the C library in every module's lookup order: the
  # strongest placement for its exported round to take over the C library's, if it could.
  korvex_add_octave_test(test_backproject_round_isolation ${CMAKE_BINARY_DIR}/mex/backproject
      NAME octave_test_backproject_round_isolation_preloaded
      PRELOAD ${KORVEX_BACKPROJECT_MEX_FILE})
endif()

if(NOT TARGET tarnwick_mex)
  message(STATUS "tarnwick plug-in not built: its Octave tests are not registered")
elseif(KORVEX_OCTAVE_CLI)
  file(GLOB _tw_scripts CONFIGURE_DEPENDS ${KORVEX_OCTAVE_TEST_DIR}/test_tarnwick_*.m)
  foreach(script ${_tw_scripts})
    get_filename_component(name ${script} NAME_WE)
    set(limit "")
    if(name IN_LIST KORVEX_OCTAVE_FIFO_SCRIPTS)
      set(limit TIME_LIMIT ${KORVEX_OCTAVE_FIFO_TIME_LIMIT})
    endif()
    korvex_add_octave_test(${name} ${CMAKE_BINARY_DIR}/mex/tarnwick ${limit})
  endforeach()
endif()

# The tarnwick sources compile against the bare declarations of the host interface: they call
# nothing that only one host offers.
add_test(NAME tarnwick_host_neutral_compile
         COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -Wall -Wextra -Werror
                 -DKORVEX_MEX_DECLARATIONS_ONLY
                 -I${PROJECT_SOURCE_DIR}/mex/tarnwick -I${PROJECT_SOURCE_DIR}/mex/common
                 -I${PROJECT_SOURCE_DIR}/lib/common
                 ${PROJECT_SOURCE_DIR}/mex/tarnwick/tarnwick.cpp
                 ${PROJECT_SOURCE_DIR}/mex/tarnwick/CHostModelReader.cpp
                 ${PROJECT_SOURCE_DIR}/mex/common/RegularFile.cpp)

# C++ tests of the plug-in: the sample-index formulation (compiled with the plug-in's flags, so
# that its vector form is what runs) and the exports of the built .mex, opened with dlopen.
foreach(name test_backproject_sample_index test_backproject_exports)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/mex/backproject)
  endif()
endforeach()
if(TARGET test_backproject_sample_index)
  target_compile_options(test_backproject_sample_index PRIVATE ${KORVEX_BACKPROJECT_CXXFLAGS})
endif()
if(TARGET test_backproject_exports)
  if(TARGET backproject_mex)
    target_compile_definitions(test_backproject_exports PRIVATE
        KORVEX_BACKPROJECT_MEX="${KORVEX_BACKPROJECT_MEX_FILE}" KORVEX_NM="${CMAKE_NM}")
    add_dependencies(test_backproject_exports backproject_mex)
  else()
    target_compile_definitions(test_backproject_exports PRIVATE KORVEX_BACKPROJECT_MEX="" KORVEX_NM="")
  endif()
endif()

# 32-bit Windows: the same sources compile with the MinGW cross compiler; skipped without it.
find_program(KORVEX_MINGW32_CXX i686-w64-mingw32-g++)
if(KORVEX_MINGW32_CXX)
  add_test(NAME backproject_win32_compile
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${KORVEX_MINGW32_CXX}
                   -DOUTPUT_DIR=${CMAKE_BINARY_DIR}/mex/backproject/win32
                   -P ${PROJECT_SOURCE_DIR}/mex/backproject/CheckWin32Build.cmake)
else()
  add_test(NAME backproject_win32_compile
           COMMAND ${CMAKE_COMMAND} -E echo "i686-w64-mingw32-g++ not found: 32-bit Windows compile skipped")
  set_tests_properties(backproject_win32_compile PROPERTIES SKIP_REGULAR_EXPRESSION "compile skipped")
endif()

# The per-sensor pixel loop must stay vectorised (GCC's report; other compilers skip the check).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_test(NAME backproject_vectorisation
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
                   -DOUTPUT_DIR=${CMAKE_BINARY_DIR}/mex/backproject/vectorisation
                   -P ${PROJECT_SOURCE_DIR}/mex/backproject/CheckVectorisation.cmake)
endif()
