# The video compression case of bench/video is a script that runs nolu-dev and the ffmpeg
# program; this target puts a runner for it beside the benchmark programs, so bench/run
# runs it with them (or run <build>/bench/bench_video_compress [rounds] alone).
if(TARGET nolu-dev)
  set(runner ${CMAKE_BINARY_DIR}/bench/bench_video_compress)
  file(GENERATE OUTPUT ${runner}
       CONTENT "#!/usr/bin/env bash\nexec bash '${CMAKE_CURRENT_LIST_DIR}/compress.sh' '$<TARGET_FILE:nolu-dev>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_custom_target(bench_video_compress DEPENDS nolu-dev)
  add_dependencies(benchmarks bench_video_compress)
endif()
