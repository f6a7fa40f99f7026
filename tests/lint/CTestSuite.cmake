# Source checks that need no build.
add_test(NAME lint.no_dump_outside_ipc
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_no_dump.sh ${CMAKE_SOURCE_DIR})
# Each folder's includes and link dependencies keep to the layer table in docs/architecture.md.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME lint.layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/layer-check ${CMAKE_SOURCE_DIR})
add_test(NAME lint.layer_check_self
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_layer_check.sh ${CMAKE_SOURCE_DIR})
