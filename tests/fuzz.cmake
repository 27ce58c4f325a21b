# The libFuzzer targets, in the sanitizer build (scripts/run-sanitized-tests.sh).
if(KORVEX_FUZZ)
  add_subdirectory(fuzz)
endif()
