# backproject: the CPU back-projection MEX plug-in, built with the host's own tool (mkoctfile --mex)
# into <build>/mex/backproject/backproject.mex as part of ALL.  The version script exports exactly
# mexFunction, doRecon, round and mexVersion.
include(${CMAKE_CURRENT_LIST_DIR}/BackprojectFlags.cmake)

find_program(KORVEX_MKOCTFILE mkoctfile)
set(KORVEX_BACKPROJECT_DIR ${CMAKE_BINARY_DIR}/mex/backproject)
set(KORVEX_BACKPROJECT_MEX ${KORVEX_BACKPROJECT_DIR}/backproject.mex)

if(NOT KORVEX_MKOCTFILE)
  message(STATUS "mkoctfile not found: the backproject plug-in is not built")
else()
  set(_bp_src ${CMAKE_CURRENT_LIST_DIR})
  set(_bp_common ${CMAKE_CURRENT_LIST_DIR}/../common)
  get_filename_component(_bp_common ${_bp_common} ABSOLUTE)
  set(_bp_sources
      ${_bp_src}/backproject.cpp
      ${_bp_src}/doRecon.cpp
      ${_bp_src}/round.cpp
      ${_bp_common}/MexArgs.cpp)
  set(_bp_headers
      ${_bp_src}/doRecon.h
      ${_bp_src}/RoundHalfAway.h
      ${_bp_common}/MexArgs.h
      ${_bp_common}/MexHost.h)
  file(MAKE_DIRECTORY ${KORVEX_BACKPROJECT_DIR})
  string(REPLACE ";" " " _bp_cxxflags "${KORVEX_BACKPROJECT_CXXFLAGS}")
  set(_bp_env "CXXFLAGS=${_bp_cxxflags}")
  if(KORVEX_SANITIZE)
    # The sanitizer build compiles the plug-in with the same compiler and checks as the rest.
    string(REPLACE ";" " " _bp_san_compile "${KORVEX_SANITIZER_COMPILE_FLAGS}")
    string(REPLACE ";" " " _bp_san_link "${KORVEX_SANITIZER_LINK_FLAGS}")
    set(_bp_env "CXX=${CMAKE_CXX_COMPILER}" "CXXFLAGS=${_bp_cxxflags} ${_bp_san_compile}" "LDFLAGS=${_bp_san_link}")
  endif()
  add_custom_command(
      OUTPUT ${KORVEX_BACKPROJECT_MEX}
      # mkoctfile takes its compiler flags from the environment; its own link flags already add
      # -fopenmp and -Bsymbolic.
      COMMAND ${CMAKE_COMMAND} -E env ${_bp_env}
              ${KORVEX_MKOCTFILE} --mex -I${_bp_src} -I${_bp_common}
              -Wl,--version-script=${_bp_src}/backproject.map
              -o ${KORVEX_BACKPROJECT_MEX} ${_bp_sources}
      DEPENDS ${_bp_sources} ${_bp_headers} ${_bp_src}/backproject.map ${_bp_src}/BackprojectFlags.cmake
      WORKING_DIRECTORY ${KORVEX_BACKPROJECT_DIR}
      COMMENT "Building MEX plug-in backproject.mex"
      VERBATIM)
  add_custom_target(backproject_mex ALL DEPENDS ${KORVEX_BACKPROJECT_MEX})
endif()
