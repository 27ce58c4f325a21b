# Checks with the compiler's own vectorisation report that the per-sensor loop over a tile's
# pixels in doRecon.cpp (distance, square root, sample index) is vectorised with the plug-in's
# flags and the baseline instruction set.
#   cmake -DCOMPILER=<g++> -DOUTPUT_DIR=<dir> -P CheckVectorisation.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/BackprojectFlags.cmake)

set(source ${CMAKE_CURRENT_LIST_DIR}/doRecon.cpp)
file(MAKE_DIRECTORY ${OUTPUT_DIR})
set(report ${OUTPUT_DIR}/doRecon.vec.txt)
execute_process(
    COMMAND ${COMPILER} ${KORVEX_BACKPROJECT_CXXFLAGS} -fPIC -fopt-info-vec-optimized=${report}
            -I${CMAKE_CURRENT_LIST_DIR} -c ${source} -o ${OUTPUT_DIR}/doRecon.o
    RESULT_VARIABLE result
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "compile of doRecon.cpp failed:\n${output}")
endif()

# The loop is the first pixel loop after the definition of SampleIndices; its line number is the
# count of line breaks before it, plus one.
file(READ ${source} content)
string(FIND "${content}" "void SampleIndices(" start)
if(start LESS 0)
  message(FATAL_ERROR "SampleIndices was not found in doRecon.cpp")
endif()
string(SUBSTRING "${content}" ${start} -1 rest)
string(FIND "${rest}" "for (int p = 0; p < kTile; ++p)" offset)
if(offset LESS 0)
  message(FATAL_ERROR "the pixel loop of SampleIndices was not found in doRecon.cpp")
endif()
math(EXPR end "${start} + ${offset}")
string(SUBSTRING "${content}" 0 ${end} before)
string(REGEX MATCHALL "\n" breaks "${before}")
list(LENGTH breaks loop_line)
math(EXPR loop_line "${loop_line} + 1")

file(READ ${report} text)
if(NOT text MATCHES "doRecon\\.cpp:${loop_line}:[0-9]+: optimized: loop vectorized")
  message(FATAL_ERROR "doRecon.cpp:${loop_line} (SampleIndices) is not vectorised; report:\n${text}")
endif()
string(REGEX MATCHALL "doRecon\\.cpp:${loop_line}:[0-9]+: optimized: loop vectorized[^\n]*" found "${text}")
list(REMOVE_DUPLICATES found)
message(STATUS "${found}")
