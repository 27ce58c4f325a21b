# tarnwick: the wavelet model-file loader plug-in, built with the host's own tool (mkoctfile --mex)
# into <build>/mex/tarnwick/tarnwick.mex as part of ALL.  It reads the file itself: the record
# checks come from the header-only lib/common, and nothing of the library is linked.
find_program(KORVEX_MKOCTFILE mkoctfile)
set(KORVEX_TARNWICK_DIR ${CMAKE_BINARY_DIR}/mex/tarnwick)
set(KORVEX_TARNWICK_MEX ${KORVEX_TARNWICK_DIR}/tarnwick.mex)

if(NOT KORVEX_MKOCTFILE)
  message(STATUS "mkoctfile not found: the tarnwick plug-in is not built")
else()
  set(_tw_src ${CMAKE_CURRENT_LIST_DIR})
  get_filename_component(_tw_common ${CMAKE_CURRENT_LIST_DIR}/../common ABSOLUTE)
  get_filename_component(_tw_records ${PROJECT_SOURCE_DIR}/lib/common ABSOLUTE)
  set(_tw_sources ${_tw_src}/tarnwick.cpp ${_tw_src}/CHostModelReader.cpp)
  set(_tw_headers
      ${_tw_src}/CHostModelReader.h
      ${_tw_common}/MexHost.h
      ${_tw_records}/CBoundedFile.h
      ${_tw_records}/MRP1Records.h)
  file(MAKE_DIRECTORY ${KORVEX_TARNWICK_DIR})
  add_custom_command(
      OUTPUT ${KORVEX_TARNWICK_MEX}
      # mkoctfile takes its compiler flags from the environment.
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=-std=c++17 -O2 -Wall -Wextra"
              ${KORVEX_MKOCTFILE} --mex -I${_tw_src} -I${_tw_common} -I${_tw_records}
              -Wl,--version-script=${_tw_src}/tarnwick.map
              -o ${KORVEX_TARNWICK_MEX} ${_tw_sources}
      DEPENDS ${_tw_sources} ${_tw_headers} ${_tw_src}/tarnwick.map ${_tw_src}/plugin.cmake
      WORKING_DIRECTORY ${KORVEX_TARNWICK_DIR}
      COMMENT "Building MEX plug-in tarnwick.mex"
      VERBATIM)
  add_custom_target(tarnwick_mex ALL DEPENDS ${KORVEX_TARNWICK_MEX})
endif()
