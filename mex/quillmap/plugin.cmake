# quillmap: the wavelet-transform product plug-in.  It links the build's libkorvexctcl.so (it
# imports clT2WL2) and exports only mexFunction; the coefficient count comes from the library's
# own size recursion, compiled in.
set(_common ${CMAKE_CURRENT_LIST_DIR}/../common)
set(_sizes ${PROJECT_SOURCE_DIR}/lib/wavelet)
korvex_add_mex_plugin(quillmap
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/quillmap.cpp ${CMAKE_CURRENT_LIST_DIR}/SparseProduct.cpp
            ${_common}/MexArgs.cpp ${_common}/MexMessage.cpp ${_common}/MexSparse.cpp ${_sizes}/WaveletSizes.cpp
    HEADERS ${CMAKE_CURRENT_LIST_DIR}/SparseProduct.h ${_common}/MexArgs.h ${_common}/MexHost.h
            ${_common}/MexMessage.h
            ${_common}/MexSparse.h ${_sizes}/WaveletSizes.h ${PROJECT_SOURCE_DIR}/lib/include/korvexctcl.h
    INCLUDES ${CMAKE_CURRENT_LIST_DIR} ${_sizes} ${PROJECT_SOURCE_DIR}/lib/include
    MAP ${CMAKE_CURRENT_LIST_DIR}/quillmap.map
    LINK_LIBRARY)
