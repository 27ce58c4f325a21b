# Compile check of the 32-bit Windows build of the backproject plug-in (no host SDK here, so the
# sources compile against mex/common/MexDeclarations.h and nothing is linked), and of its export
# directives: only mexFunction may be marked for export.
#   cmake -DCOMPILER=<i686-w64-mingw32-g++> -DOUTPUT_DIR=<dir> -P CheckWin32Build.cmake
# SSE2 arithmetic (-msse2 -mfpmath=sse) keeps every double operation rounded to double as on
# 64-bit Linux; the x87 default would carry extended precision and change images.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/BackprojectFlags.cmake)

set(source_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(common_dir ${source_dir}/../common ABSOLUTE)
file(MAKE_DIRECTORY ${OUTPUT_DIR})

set(exports "")
foreach(source ${source_dir}/backproject.cpp ${source_dir}/doRecon.cpp ${source_dir}/round.cpp
               ${common_dir}/MexArgs.cpp ${common_dir}/MexMessage.cpp)
  get_filename_component(name ${source} NAME_WE)
  set(object ${OUTPUT_DIR}/${name}.obj)
  execute_process(
      COMMAND ${COMPILER} ${KORVEX_BACKPROJECT_CXXFLAGS} -msse2 -mfpmath=sse -Werror
              -DKORVEX_MEX_DECLARATIONS_ONLY -I${source_dir} -I${common_dir} -c ${source} -o ${object}
      RESULT_VARIABLE result
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "32-bit Windows compile of ${name}.cpp failed:\n${output}")
  endif()
  # The compiler records each dllexport as a linker directive "-export:<name>" in the object.
  file(STRINGS ${object} directives REGEX "-export:")
  foreach(line ${directives})
    string(REGEX MATCHALL "-export:\"?[A-Za-z_][A-Za-z0-9_@]*" found "${line}")
    list(APPEND exports ${found})
  endforeach()
endforeach()

list(TRANSFORM exports REPLACE "-export:\"?" "")
list(SORT exports)
if(NOT exports STREQUAL "mexFunction")
  message(FATAL_ERROR "32-bit Windows build exports [${exports}], expected exactly [mexFunction]")
endif()
message(STATUS "32-bit Windows build: all sources compile; exports: ${exports}")
