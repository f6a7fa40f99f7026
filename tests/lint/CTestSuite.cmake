# Source checks that need no build.
add_test(NAME lint.no_dump_outside_ipc
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_no_dump.sh ${CMAKE_SOURCE_DIR})
