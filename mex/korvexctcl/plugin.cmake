# korvexctcl: the gateway to the library's device context and its wavelet-model reconstruction.
# It links the same libkorvexctcl.so as quillmap, so that both see one context.
set(_common ${CMAKE_CURRENT_LIST_DIR}/../common)
korvex_add_mex_plugin(korvexctcl
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/korvexctcl.cpp ${_common}/MexText.cpp ${_common}/MexArgs.cpp
            ${_common}/MexMessage.cpp ${_common}/RegularFile.cpp
    HEADERS ${_common}/MexText.h ${_common}/MexArgs.h ${_common}/MexHost.h ${_common}/MexMessage.h
            ${_common}/RegularFile.h
            ${PROJECT_SOURCE_DIR}/lib/include/korvexctcl.h
    INCLUDES ${PROJECT_SOURCE_DIR}/lib/include
    MAP ${CMAKE_CURRENT_LIST_DIR}/korvexctcl.map
    LINK_LIBRARY)
