# The back-projection benchmark compiles the backproject plug-in's computation in (never the
# .mex itself), with the plug-in's own flags, so that it measures the code the plug-in runs.
include(${PROJECT_SOURCE_DIR}/mex/backproject/BackprojectFlags.cmake)
if(TARGET bench_backprojection)
  add_library(korvex_backproject_cpu STATIC ${PROJECT_SOURCE_DIR}/mex/backproject/doRecon.cpp)
  target_compile_options(korvex_backproject_cpu PRIVATE ${KORVEX_BACKPROJECT_CXXFLAGS})
  target_include_directories(korvex_backproject_cpu PUBLIC ${PROJECT_SOURCE_DIR}/mex/backproject)
  target_link_libraries(korvex_backproject_cpu PUBLIC OpenMP::OpenMP_CXX)
  target_link_libraries(bench_backprojection PRIVATE korvex_backproject_cpu)
  # The gather bound's AVX-512 function: GCC's intrinsics start some results from
  # _mm512_undefined_*(), which -Wuninitialized reports.
  target_compile_options(bench_backprojection PRIVATE -fno-math-errno -fno-trapping-math -Wno-uninitialized
      -Wno-maybe-uninitialized)
endif()
