# The library's interface as a host sees it: the exported symbols, a C host, and an installed
# package found with find_package.
add_test(NAME interface_exports
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/interface/check_exports.sh $<TARGET_FILE:korvexctcl>)

add_executable(interface_c_host interface/c_host.c)
set_target_properties(interface_c_host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
target_link_libraries(interface_c_host PRIVATE korvexctcl)
add_test(NAME interface_c_host COMMAND interface_c_host)

# The consumer is built with the tree's compiler and, in the sanitizer build, its link flags.
string(REPLACE ";" " " _consumer_link_flags "${KORVEX_SANITIZER_LINK_FLAGS}")
string(REPLACE ";" " " _consumer_compile_flags "${KORVEX_SANITIZER_COMPILE_FLAGS}")
add_test(NAME interface_install
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/interface/check_install.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CXX_COMPILER} "${_consumer_link_flags}" "${_consumer_compile_flags}")
set_tests_properties(interface_install PROPERTIES TIMEOUT 600)
