# The page's generated wire declarations are current.
add_test(NAME tools.records_gen_current
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_records_current.sh $<TARGET_FILE:nolu-dev> ${CMAKE_SOURCE_DIR})
