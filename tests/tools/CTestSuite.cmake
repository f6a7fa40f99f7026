# The page's generated wire declarations are current.
add_test(NAME tools.records_gen_current
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_records_current.sh $<TARGET_FILE:nolu-dev> ${CMAKE_SOURCE_DIR})

# The job runner without the window's libraries does the job as nolu-dev does.
add_test(NAME tools.job_runner
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_job_runner.sh $<TARGET_FILE:nolu-job> $<TARGET_FILE:nolu-dev>)
