# The direct-reconstruction benchmark compares with FFTW (float) and uses the demo scenario.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
if(TARGET bench_direct)
  target_link_libraries(bench_direct PRIVATE PkgConfig::FFTW3F korvex_demo_scenario)
endif()
