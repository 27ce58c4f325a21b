# The sanitizer build: every target of the tree (library, tests, plug-ins, the installed-package
# consumer) compiled with AddressSanitizer and UndefinedBehaviorSanitizer, float-to-int overflow
# included, each finding fatal.  Clang only: the MEX plug-ins are loaded into an uninstrumented
# host, so the sanitizer runtime must be a shared library the host can preload, and the fuzz
# targets need libFuzzer.
option(KORVEX_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" OFF)
option(KORVEX_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)

set(KORVEX_SANITIZER_COMPILE_FLAGS "")
set(KORVEX_SANITIZER_LINK_FLAGS "")
set(KORVEX_SANITIZER_RUNTIME "")

if(KORVEX_SANITIZE OR KORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVEX_SANITIZE and KORVEX_FUZZ need clang (configure with CC=clang CXX=clang++)")
  endif()
endif()

if(KORVEX_SANITIZE)
  set(KORVEX_SANITIZER_COMPILE_FLAGS
      -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1)
  execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
      OUTPUT_VARIABLE KORVEX_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${KORVEX_SANITIZER_RUNTIME}")
    message(FATAL_ERROR "the shared AddressSanitizer runtime was not found (libclang-rt-dev)")
  endif()
  get_filename_component(_runtime_dir ${KORVEX_SANITIZER_RUNTIME} DIRECTORY)
  # The shared runtime: the library links with --no-undefined, and a plug-in loaded into a host
  # that was not built with the sanitizer finds the runtime the host preloads.
  set(KORVEX_SANITIZER_LINK_FLAGS
      -fsanitize=address,undefined,float-cast-overflow -shared-libasan -Wl,-rpath,${_runtime_dir})
  add_compile_options(${KORVEX_SANITIZER_COMPILE_FLAGS})
  add_link_options(${KORVEX_SANITIZER_LINK_FLAGS})
  message(STATUS "Sanitizer build: runtime ${KORVEX_SANITIZER_RUNTIME}")
endif()
