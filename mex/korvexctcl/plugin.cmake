# korvexctcl: the MEX gateway to the library's device context and its wavelet-model reconstruction, built with mkoctfile --mex into
# <build>/mex/korvexctcl/korvexctcl.mex as part of ALL.  It links the same libkorvexctcl.so as
# quillmap (run path to the build's library folder), so that both see one context.
find_program(KORVEX_MKOCTFILE mkoctfile)
set(KORVEX_CONTEXT_MEX_DIR ${CMAKE_BINARY_DIR}/mex/korvexctcl)
set(KORVEX_CONTEXT_MEX ${KORVEX_CONTEXT_MEX_DIR}/korvexctcl.mex)

if(NOT KORVEX_MKOCTFILE)
  message(STATUS "mkoctfile not found: the korvexctcl gateway is not built")
else()
  set(_kx_src ${CMAKE_CURRENT_LIST_DIR})
  get_filename_component(_kx_common ${CMAKE_CURRENT_LIST_DIR}/../common ABSOLUTE)
  set(_kx_sources ${_kx_src}/korvexctcl.cpp ${_kx_common}/MexText.cpp ${_kx_common}/MexArgs.cpp)
  set(_kx_headers ${_kx_common}/MexText.h ${_kx_common}/MexArgs.h ${_kx_common}/MexHost.h ${PROJECT_SOURCE_DIR}/lib/include/korvexctcl.h)
  file(MAKE_DIRECTORY ${KORVEX_CONTEXT_MEX_DIR})
  add_custom_command(
      OUTPUT ${KORVEX_CONTEXT_MEX}
      COMMAND ${CMAKE_COMMAND} -E env "CXXFLAGS=-O2 -std=c++17 -Wall -Wextra"
              ${KORVEX_MKOCTFILE} --mex -I${_kx_common} -I${PROJECT_SOURCE_DIR}/lib/include
              -Wl,--version-script=${_kx_src}/korvexctcl.map
              -L$<TARGET_FILE_DIR:korvexctcl> -lkorvexctcl -Wl,-rpath,$<TARGET_FILE_DIR:korvexctcl>
              -o ${KORVEX_CONTEXT_MEX} ${_kx_sources}
      DEPENDS ${_kx_sources} ${_kx_headers} ${_kx_src}/korvexctcl.map korvexctcl
      WORKING_DIRECTORY ${KORVEX_CONTEXT_MEX_DIR}
      COMMENT "Building MEX gateway korvexctcl.mex"
      VERBATIM)
  add_custom_target(korvexctcl_mex ALL DEPENDS ${KORVEX_CONTEXT_MEX})
endif()
