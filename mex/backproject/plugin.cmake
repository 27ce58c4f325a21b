# backproject: the CPU back-projection plug-in.  Its version script exports exactly mexFunction,
# doRecon, round and mexVersion; mkoctfile's own link flags already add -fopenmp and -Bsymbolic.
include(${CMAKE_CURRENT_LIST_DIR}/BackprojectFlags.cmake)
set(_common ${CMAKE_CURRENT_LIST_DIR}/../common)
korvex_add_mex_plugin(backproject
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/backproject.cpp ${CMAKE_CURRENT_LIST_DIR}/doRecon.cpp
            ${CMAKE_CURRENT_LIST_DIR}/round.cpp ${_common}/MexArgs.cpp ${_common}/MexMessage.cpp
    HEADERS ${CMAKE_CURRENT_LIST_DIR}/doRecon.h ${CMAKE_CURRENT_LIST_DIR}/RoundHalfAway.h ${_common}/MexArgs.h
            ${_common}/MexMessage.h
            ${_common}/MexHost.h ${CMAKE_CURRENT_LIST_DIR}/BackprojectFlags.cmake
    INCLUDES ${CMAKE_CURRENT_LIST_DIR}
    MAP ${CMAKE_CURRENT_LIST_DIR}/backproject.map
    CXXFLAGS ${KORVEX_BACKPROJECT_CXXFLAGS})
