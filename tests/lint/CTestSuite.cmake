# Source checks that need no build.
add_test(NAME lint.no_dump_outside_ipc
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_no_dump.sh ${CMAKE_SOURCE_DIR})
# Each folder's includes and link dependencies keep to the layer table in docs/architecture.md.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME lint.layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layer-check ${CMAKE_SOURCE_DIR})
add_test(NAME lint.layer_check_self
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_layer_check.sh ${CMAKE_SOURCE_DIR})
# The tools answer --help and a wrong folder with words, not a traceback.
add_test(NAME lint.tool_usage
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_tool_usage.sh ${CMAKE_SOURCE_DIR})
# Every C and C++ file of src/, tests/ and tools/ is as clang-format 14 writes it with the
# repository's .clang-format; the second test shows the check notices a file out of format.
add_test(NAME lint.format
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_format.sh ${CMAKE_SOURCE_DIR})
add_test(NAME lint.format_self
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_format.sh --self-test ${CMAKE_SOURCE_DIR})
# The jobs' Chinese failure texts come from the one table (src/base/failure_texts.h); the
# second test shows the check notices a literal.
add_test(NAME lint.failure_literals
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_failure_literals.sh ${CMAKE_SOURCE_DIR})
add_test(NAME lint.failure_literals_self
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_failure_literals.sh --self-test ${CMAKE_SOURCE_DIR})
