# The page's generated wire declarations are current.
add_test(NAME tools.records_gen_current
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_records_current.sh $<TARGET_FILE:nolu-dev> ${CMAKE_SOURCE_DIR})

# The page's copy of the native failure texts is current.
add_test(NAME tools.failure_texts_gen_current
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_failure_texts_current.sh $<TARGET_FILE:nolu-dev> ${CMAKE_SOURCE_DIR})

# The job runner without the window's libraries does the job as nolu-dev does.
add_test(NAME tools.job_runner
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_job_runner.sh $<TARGET_FILE:nolu-job> $<TARGET_FILE:nolu-dev>)

# The reviewer's before/after script: its normaliser, its table and its verdict (no build).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tools.compare_commits_self
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/compare-commits --self-test)
