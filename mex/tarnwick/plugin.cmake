# tarnwick: the wavelet model-file loader plug-in.  It reads the file itself: the record checks
# come from the header-only lib/common, and nothing of the library is linked.  RegularFile keeps
# it to regular files.
set(_common ${CMAKE_CURRENT_LIST_DIR}/../common)
set(_records ${PROJECT_SOURCE_DIR}/lib/common)
korvex_add_mex_plugin(tarnwick
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnwick.cpp ${CMAKE_CURRENT_LIST_DIR}/CHostModelReader.cpp
            ${_common}/RegularFile.cpp
    HEADERS ${CMAKE_CURRENT_LIST_DIR}/CHostModelReader.h ${_common}/MexHost.h ${_common}/RegularFile.h
            ${_records}/CBoundedFile.h ${_records}/MRP1Records.h
    INCLUDES ${CMAKE_CURRENT_LIST_DIR} ${_records}
    MAP ${CMAKE_CURRENT_LIST_DIR}/tarnwick.map)
