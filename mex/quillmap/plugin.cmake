# quillmap: the wavelet-transform product MEX plug-in, built with the host's own tool (mkoctfile
# --mex) into <build>/mex/quillmap/quillmap.mex as part of ALL.  It links the build's
# libkorvexctcl.so, found at run time through the run path, and exports only mexFunction.
find_program(KORVEX_MKOCTFILE mkoctfile)
set(KORVEX_QUILLMAP_DIR ${CMAKE_BINARY_DIR}/mex/quillmap)
set(KORVEX_QUILLMAP_MEX ${KORVEX_QUILLMAP_DIR}/quillmap.mex)

if(NOT KORVEX_MKOCTFILE)
  message(STATUS "mkoctfile not found: the quillmap plug-in is not built")
else()
  set(_qm_src ${CMAKE_CURRENT_LIST_DIR})
  get_filename_component(_qm_common ${CMAKE_CURRENT_LIST_DIR}/../common ABSOLUTE)
  set(_qm_sizes ${PROJECT_SOURCE_DIR}/lib/wavelet)
  set(_qm_sources
      ${_qm_src}/quillmap.cpp
      ${_qm_src}/SparseProduct.cpp
      ${_qm_common}/MexArgs.cpp
      ${_qm_common}/MexSparse.cpp
      ${_qm_sizes}/WaveletSizes.cpp)
  set(_qm_headers
      ${_qm_src}/SparseProduct.h
      ${_qm_common}/MexArgs.h
      ${_qm_common}/MexHost.h
      ${_qm_common}/MexSparse.h
      ${_qm_sizes}/WaveletSizes.h
      ${PROJECT_SOURCE_DIR}/lib/include/korvexctcl.h)
  file(MAKE_DIRECTORY ${KORVEX_QUILLMAP_DIR})
  add_custom_command(
      OUTPUT ${KORVEX_QUILLMAP_MEX}
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=-O2 -std=c++17 -Wall -Wextra"
              ${KORVEX_MKOCTFILE} --mex -I${_qm_src} -I${_qm_common} -I${_qm_sizes}
              -I${PROJECT_SOURCE_DIR}/lib/include
              -Wl,--version-script=${_qm_src}/quillmap.map
              -L$<TARGET_FILE_DIR:korvexctcl> -lkorvexctcl -Wl,-rpath,$<TARGET_FILE_DIR:korvexctcl>
              -o ${KORVEX_QUILLMAP_MEX} ${_qm_sources}
      DEPENDS ${_qm_sources} ${_qm_headers} ${_qm_src}/quillmap.map korvexctcl
      WORKING_DIRECTORY ${KORVEX_QUILLMAP_DIR}
      COMMENT "Building MEX plug-in quillmap.mex"
      VERBATIM)
  add_custom_target(quillmap_mex ALL DEPENDS ${KORVEX_QUILLMAP_MEX})
endif()
