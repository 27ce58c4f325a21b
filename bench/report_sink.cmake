# The report-sink benchmark runs the pipeline on the demo scenario.
if(TARGET bench_report_sink)
  target_link_libraries(bench_report_sink PRIVATE korvex_demo_scenario)
endif()
