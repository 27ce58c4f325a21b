# Joins the kernel program's parts into one source file: cmake -DOUTPUT=<file>
# -DPARTS=<file;file;...> -P JoinProgram.cmake.  Each part is preceded by a line naming it, so
# that a build log's line numbers can be traced back to the part.
set(text "")
foreach(part ${PARTS})
  get_filename_component(name ${part} NAME)
  file(READ ${part} content)
  string(APPEND text "/* ==== ${name} ==== */\n${content}\n")
endforeach()
# Written only when it changes, so that an unchanged program does not rebuild what depends on it.
set(current "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} current)
endif()
if(NOT current STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
